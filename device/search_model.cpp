/*
 * Keeps its own copy of a scan's cameras in a QMap and serves it as rows. The row number is a
 * position in key order and the column an index into search_columns. set_cameras() replaces the
 * copy between remove and insert notifications. data() goes from row to key with key_at(), then
 * from key to the column's camera field.
 */
#include "device/search_model.h"

#include <iterator>

// The position in this array is the column number used by data() and headerData().
const std::array<column_def, 8> search_columns = {{
    {QStringLiteral("IPv4"), camera::field_addr_ip},
    {QStringLiteral("Серийный номер"), camera::field_key},
    {QStringLiteral("MAC"), camera::field_mac},
    {QStringLiteral("Производитель"), camera::field_vendor},
    {QStringLiteral("Модель"), camera::field_model},
    {QStringLiteral("Прошивка"), camera::field_firmware},
    // A Latin capital A, then Cyrillic letters: the device list shows the
    // same header.
    {QStringLiteral("Aгент"), camera::field_agent_version},
    {QStringLiteral("Мета-версия"), camera::field_meta_version},
}};

SearchModel::SearchModel() = default;

SearchModel::~SearchModel() = default;

int SearchModel::rowCount(const QModelIndex &parent) const
{
    // A table: only the invalid parent has rows.
    return parent.isValid() ? 0 : cameras.size();
}

int SearchModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(search_columns.size());
}

QVariant SearchModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    const int column = index.column();
    if (column < 0 || column >= static_cast<int>(search_columns.size()))
        return QVariant();
    // key_at walks the map from its start, so reading a cell costs time linear in its row.
    const QString key = key_at(index.row());
    // A row outside 0..count-1 gives an empty key and so no data.
    if (key.isEmpty())
        return QVariant();
    const auto it = cameras.constFind(key);
    if (it == cameras.constEnd())
        return QVariant();
    return QString::fromStdString(it->field_text(search_columns[column].field));
}

QVariant SearchModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(search_columns.size()))
        return QVariant();
    return search_columns[section].header;
}

QString SearchModel::key_at(int row) const
{
    if (row < 0 || row >= cameras.size())
        return QString();
    return std::next(cameras.constBegin(), row).key();
}

void SearchModel::set_cameras(const QMap<QString, camera> &map)
{
    // Removal is announced only when there are rows, and insertion only when the map has any, so
    // no empty range is ever announced.
    if (!cameras.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, cameras.size() - 1);
        cameras.clear();
        endRemoveRows();
    }
    if (!map.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, map.size() - 1);
        // Each record copied as records are copied: merged into an empty one.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            cameras.insert(it.key(), camera(it.value()));
        endInsertRows();
    }
    // Logged after endInsertRows, once per stored camera, in key order.
    for (const camera &c : qAsConst(cameras))
        c.dump();
}

bool SearchModel::get_camera(const QString &key, camera &out) const
{
    const auto it = cameras.constFind(key);
    if (it == cameras.constEnd())
        return false;
    out.merge(it.value());
    return true;
}
