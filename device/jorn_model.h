#pragma once
// The device list: a table model over the devices found by the three
// discovery methods (the SADP library, the multicast probe and the agent
// broadcast) and added from the address-range scan, one row per device in the
// order of its short key, each report merged into the stored record.
//
// Threads: every member function belongs to the model's thread (the GUI
// thread); each access to the stored records checks this and aborts the
// program when another thread tries. The discovery callbacks run on their
// method's thread: they only build a record and hand a copy to the model's
// thread by a queued call, so reports are added, merged and removed, and the
// views told, in the order in which they arrived. The model's mutex guards
// each access to the map and is never held while a signal is emitted, a view
// is notified or a device request runs, so views and slots may call back in.
//
// Stored records live in nodes of an ordered map: a pointer from find_camera()
// stays valid across inserts and merges of other devices, until that device is
// removed (del_camera(), rescan()) or the model is destroyed. Modal loops
// deliver queued removals; a caller holding such a pointer across one takes it
// again afterwards.
//
// Each row keeps its display texts and short key ready next to its record, so
// that the views and the sort read them without converting the record again.
// They are made from the record when first read after the model changed it;
// once find_camera() has handed the record out for writing, the model cannot
// know when it changes, and that row's texts are made from the record on
// every call until the device is removed.

#include "device/camera.h"
#include "device/column_def.h"
#include "device/discovery_thread.h"
#include "device/sadp_api.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QTimer;

// The device list's columns: header text and camera::field_text number. The
// first 10 are shown always, the monitoring columns 10..18 only with
// app_settings.UseMonitoring on.
extern const std::array<column_def, 19> cam_columns;

class JornModel final : public QAbstractTableModel
{
    Q_OBJECT

  public:
    // Loads the SADP library at once; the discovery methods stay idle until
    // start_discovery(). Starts the 1 s reboot countdown timer.
    JornModel();

    // Stops the agent broadcast thread, then the probe thread, then SADP, so
    // that no report arrives afterwards; reports still queued are dropped.
    ~JornModel() override;

    // The number of devices; 0 below a valid parent (a flat table).
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // 19 with monitoring on, else 10; 0 below a valid parent.
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display text of the column's field, the short key as UserRole, the mark
    // (check state, centred) in column 0, the manual-recording tip of column
    // 16, italics while a reboot is pending. Invalid outside the table.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Horizontal DisplayRole headers of the 19 columns; nothing else.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Column 0 is checkable (through toggle_selected()); nothing is editable.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The discovery methods start_discovery() takes.
    enum discovery_method : int {
        discovery_probe = 0, // the multicast probe
        discovery_sadp = 1,
        discovery_agent = 2, // the agent broadcast
    };

    // Starts one discovery method with app_settings.Interval. False for
    // another type, for a thread that already runs or cannot be created, and
    // when SADP is unavailable or fails to start (see sadp_error()); true
    // when SADP already runs.
    bool start_discovery(int type);

    // Empties the list (one reset, one cameraNew(0)) and asks every running
    // method for a probe at once.
    void rescan();

    // Inserts a new device or merges the report into the stored one; true
    // when it was new. `c` may be a stored record. A device is found under
    // either form of its key (see find_camera()), so a report or read whose
    // vendor gives it the other form goes to the row it was listed in first.
    bool add_camera(const camera &c);

    // Merges `c` into the stored device of its key, then removes it unless
    // its reboot countdown runs; true when the row was removed. `c` may be
    // the stored record itself; it is gone when this returns true.
    bool del_camera(const camera &c);

    // Activates the device through SADP with its whole serial and password,
    // reports the outcome through vLog and, on success, marks `c` activated
    // and refreshes its row. Blocks for the library's call.
    bool activate(camera &c);

    // Sets the stored device's password and reads the device again (blocking
    // requests in this thread); false, without a request, for an unknown key.
    // The key is looked up as find_camera() does.
    bool set_password(const QString &key, const QString &password);

    // The stored device of that key, or null. A device stays listed under the
    // key it was first listed under, while its short key may turn from the
    // last 9 characters of its serial into the whole serial (a vendor that
    // does not begin with "Hik" arriving later) or differ from a report's
    // (a vendor known first, a report without one later). So a whole serial
    // longer than 9 characters also finds the device listed under its last 9
    // characters, and a record (add_camera(), del_camera(), row_of()) also
    // finds the device listed under the other form of its serial, in both
    // cases only when the stored record has that whole serial: a device whose
    // serial is itself only 9 characters long is never found for another
    // one's tail. A bare key of 9 characters that no device is listed under
    // finds the one device listed under a whole serial ending in it (a walk
    // over the list), none when several are.
    camera *find_camera(const QString &key);

    // True when the stored device of that key (found as find_camera() finds
    // it) has network settings that were read at the address it is reached
    // at now. A record that brings network settings brings them from its own
    // address; a later report that moves the device elsewhere leaves them in
    // the record, but they are another address's (two devices of one serial,
    // a new DHCP lease) until a read at the new address brings them again.
    bool settings_current(const QString &key) const;

    // Another device answered at the address where the device of that key
    // (found as find_camera() finds it) is reached: the settings its record
    // holds stop counting as read there, so that showing it reads it again.
    // Nothing else of the record changes; an unknown key changes nothing.
    void settings_not_current(const QString &key);

    // The row of the device that find_camera() finds for `key` (or that
    // add_camera() would merge `c` into); otherwise the first stored device
    // whose current short key is `key`, or -1 when there is none. Keys are
    // compared as QStrings decoded from UTF-8, so a serial that is not valid
    // UTF-8 is found under the key its rows show.
    int row_of(const QString &key) const;
    int row_of(const camera &c) const;

    // Tells the views that the whole row of `c`'s device changed.
    void refresh_row(const camera &c);

    // Flips the mark of the device in that row; nothing outside the table.
    void toggle_selected(int row);

    int selected_count() const;

    // Unmarked copies of the marked devices, in row order.
    QList<camera> selected_cameras() const;

    // What the sort compares of one cell: its display text and the short key
    // of its row, and for the "IPv4" column (2) its text read as an address
    // the way inet_addr reads it (host order; that of 255.255.255.255 for a
    // text that is none), 0 for other columns. The texts are those data()
    // gives for DisplayRole and UserRole; the pointers stay valid until the
    // model next changes.
    struct sort_cell {
        const QString *text = nullptr;
        const QString *key = nullptr;
        std::uint32_t address = 0;
    };

    // The sort cells of two rows of one column, under one lock; false, with
    // nothing filled in, when a row or the column is outside the table.
    bool sort_cells(int column, int left_row, int right_row, sort_cell &left,
                    sort_cell &right) const;

    // The model's SADP binding, for activation from other threads.
    sadp_api *sadp();

    // The Russian text of the binding's last SADP error code.
    QString sadp_error() const;

    // The discovery callbacks, run on their method's thread with the model as
    // `user`. They never touch the list: a record they accept is handed to the
    // model's thread for add_camera() (or, for a SADP record of a device that
    // is gone, del_camera()).
    static void ssdp_callback(const char *reply, void *user);
    static void agent_callback(const char *reply, const char *sender, void *user);
    static void sadp_callback(const void *record, void *user);

  signals:
    // `c` devices are stored after a change; `s` describes a new device (empty
    // otherwise), `src` is its discovery source (0 otherwise).
    void cameraNew(int c, QString s = QString(), int src = 0);
    // A line for the on-screen log: level 0 error, 1 success, 2 information.
    void vLog(int level, QString msg);

  public slots:
    // One second of every running reboot countdown; the views are not told.
    void onRebootTimer();

  private:
    // The texts of a row as data() and the sort read them. `fresh` has a
    // bit for each text that matches the record: one per column, then the
    // key, then the address; the model clears them when it changes the
    // record.
    struct kept_texts {
        std::array<QString, cam_columns.size()> display;
        QString key;
        std::uint32_t address = 0;
        std::uint32_t fresh = 0;
    };
    // A stored device: its record and, once a text was read, its kept
    // texts. `loose`: the record was handed out for writing, no kept text
    // is trusted any more. `settings_at`: the address its network settings
    // were read at (empty while it has none).
    struct listed {
        camera record;
        std::unique_ptr<kept_texts> kept;
        bool loose = false;
        std::string settings_at;
    };
    using map_type = std::map<QString, listed>;
    class map_lock;

    // Aborts unless called on the model's thread.
    void check_thread() const;

    // Helpers that expect the mutex held.
    // Merges `c` into the entry and notes where settings it brings were read.
    static void merge_locked(listed &entry, const camera &c);
    int position_locked(const QString &key) const;
    int row_of_locked(const QString &key, const camera *c) const;
    listed *at_row_locked(int row) const;
    // The kept texts of an entry, made again from its record when they do
    // not match it (any more).
    static kept_texts &kept_locked(listed &entry);
    static void stale_locked(listed &entry);
    static const QString &display_locked(listed &entry, int column);
    static const QString &key_locked(listed &entry);
    static std::uint32_t address_locked(listed &entry);

    void row_changed(int row);

    // The font of a row (FontRole): a default-constructed font, italic or
    // not. The views ask for it for every cell they measure or paint, so the
    // two fonts are kept, made again when the application's font changes.
    const QVariant &row_font(bool italic) const;
    mutable QFont font_base;
    mutable QVariant font_plain;
    mutable QVariant font_italic;

    // Members go in reverse order: both thread blocks, then the SADP binding
    // (which stops SADP), then the stored devices, so that no report of any
    // method can arrive while the list is being discarded.
    mutable QMutex mutex;
    map_type cameras;
    // The map's entries in key order: rows[r] is the entry of row r. Changed
    // with the map under the mutex, so a row and its record are found without
    // walking the map. The readers (data(), sort_cells(), const) fill in the
    // kept texts through these entries, under the mutex.
    std::vector<map_type::iterator> rows;
    sadp_api sadp_binding;
    discovery_thread probe_thread;
    discovery_thread agent_thread;
    QTimer *reboot_timer = nullptr;
};
