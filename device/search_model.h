#pragma once
// The scan dialog's result table: a read-only copy of a scan's result map,
// one row per found device in key order (the device's IPv4 address text, so
// "192.168.1.10" comes before "192.168.1.2" until a view sorts the rows),
// with the columns of search_columns. GUI thread only.

#include "device/camera.h"
#include "device/column_def.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QString>

#include <array>

// The scan list's columns: header text and camera::field_text number.
extern const std::array<column_def, 8> search_columns;

class SearchModel final : public QAbstractTableModel
{
  public:
    SearchModel();
    ~SearchModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // DisplayRole only: the field of the column for the row's device.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Horizontal DisplayRole headers of columns 0..7; nothing for the rows.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The key of the row-th entry in key order; empty outside 0..count-1.
    QString key_at(int row) const;

    // Replaces the whole content with a copy of `map` (also when it is
    // empty) and writes each device's dump line to the log.
    void set_cameras(const QMap<QString, camera> &map);

    // Merges the device stored under `key` into `out` and answers true;
    // answers false and leaves `out` alone when there is none.
    bool get_camera(const QString &key, camera &out) const;

    QMap<QString, camera> cameras;
};
