#include "device/jorn_model.h"

#include "device/app_settings.h"
#include "device/file_log.h"
#include "platform/udp_socket.h"

#include <QFont>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <algorithm>

const std::array<column_def, 19> cam_columns = {{
    {QString(), camera::field_selected},
    {QStringLiteral("Серийный номер"), camera::field_key},
    {QStringLiteral("IPv4"), camera::field_addr_ip},
    {QStringLiteral("MAC"), camera::field_mac},
    {QStringLiteral("Производитель"), camera::field_vendor},
    {QStringLiteral("Модель"), camera::field_model},
    {QStringLiteral("Прошивка"), camera::field_firmware},
    // A Latin capital A, then Cyrillic letters: the text the users know.
    {QStringLiteral("A") + QStringLiteral("гент"), camera::field_agent_version},
    {QStringLiteral("Мета-версия"), camera::field_meta_version},
    {QStringLiteral("Активация"), camera::field_activated},
    {QStringLiteral("Регистратор"), camera::field_brelo_address},
    {QStringLiteral("Онлайн"), camera::field_brelo_connected},
    {QStringLiteral("Идентификатор"), camera::field_brelo_attached},
    {QStringLiteral("Регистрация"), camera::field_fcc_attached},
    {QStringLiteral("Приемник осн/доп"), camera::field_upstream},
    {QStringLiteral("Трансляция осн/доп"), camera::field_broadcast},
    {QStringLiteral("Запись осн/доп"), camera::field_record},
    {QStringLiteral("Свободно Гб"), camera::field_disk_free},
    {QStringLiteral("MicroSD"), camera::field_disk_problem},
}};

namespace
{

constexpr int columns_plain = 10;
constexpr int column_mark = 0;
constexpr int column_ipv4 = 2;
constexpr int column_record = 16;
constexpr int reboot_tick_ms = 1000;

QString key_text(const camera &c)
{
    return QString::fromStdString(c.short_key());
}

// The one entry listed under a whole serial (longer than 9 characters, its
// record's own) that ends in `tail`; end() when none or several are. A walk
// over the list: only a bare 9-character key that names no entry (a line of
// a settings file) comes here.
template <typename Map>
auto listed_under_whole_serial(Map &cameras, const std::string &tail) -> decltype(cameras.end())
{
    const std::size_t cut = camera::short_key_size;
    auto found = cameras.end();
    for (auto it = cameras.begin(); it != cameras.end(); ++it) {
        const std::string &serial = it->second.record.serial;
        if (serial.size() <= cut || serial.compare(serial.size() - cut, cut, tail) != 0 ||
            it->first != QString::fromStdString(serial))
            continue;
        if (found != cameras.end())
            return cameras.end();
        found = it;
    }
    return found;
}

// The entry of the device that a key names, in `cameras` (a JornModel's map,
// const or not): the one listed under the key itself; else, when the key is
// one form of a serial longer than 9 characters (the whole serial, or its
// last 9 characters with `c` the record whose serial it is cut from), the one
// listed under the other form, provided the identity rule the operations
// check answers with (camera::same_device()) takes it there: its record has
// that whole serial. A device first listed under one form and then read or
// reported under the other stays one entry; a device whose own serial is
// only 9 characters long is never taken for another one's tail. A bare key
// of 9 characters (`c` null) also finds the one device listed under a whole
// serial that ends in it; none when several do. end() when there is none.
template <typename Map>
auto find_entry(Map &cameras, const QString &key, const camera *c) -> decltype(cameras.end())
{
    const auto named = cameras.find(key);
    if (named != cameras.end())
        return named;

    const std::size_t cut = camera::short_key_size;
    const std::string form = c ? c->short_key() : key.toStdString();
    std::string whole;
    if (form.size() > cut)
        whole = form;
    else if (c && c->serial.size() > cut && camera::same_key(c->serial, form))
        whole = c->serial;
    else if (!c && form.size() == cut)
        return listed_under_whole_serial(cameras, form);
    else
        return cameras.end();
    const std::string tail = whole.substr(whole.size() - cut);

    const auto other = cameras.find(QString::fromStdString(form == whole ? tail : whole));
    if (other == cameras.end() ||
        !camera::same_device(other->second.record.serial, other->first.toStdString(), whole, form))
        return cameras.end();
    return other;
}

// The bits of JornModel::kept_texts::fresh after those of the columns.
constexpr std::uint32_t fresh_key = 1u << cam_columns.size();
constexpr std::uint32_t fresh_address = fresh_key << 1;

} // namespace

// The map's lock, taken only on the model's thread.
class JornModel::map_lock
{
  public:
    explicit map_lock(const JornModel *model) : locker_(checked(model)) {}

  private:
    static QMutex *checked(const JornModel *model)
    {
        model->check_thread();
        return &model->mutex;
    }

    QMutexLocker locker_;
};

JornModel::JornModel() : sadp_binding(L"sadp.dll")
{
    reboot_timer = new QTimer(this);
    reboot_timer->setInterval(reboot_tick_ms);
    connect(reboot_timer, &QTimer::timeout, this, &JornModel::onRebootTimer);
    reboot_timer->start();
}

JornModel::~JornModel()
{
    // The agent broadcast first, then the probe; the SADP binding stops and
    // unloads its library when it is destroyed, after both thread blocks and
    // before the stored devices (the members go in reverse order). The
    // reports still queued for this object are dropped with it.
    agent_thread.stop();
    probe_thread.stop();
}

void JornModel::check_thread() const
{
    if (QThread::currentThread() != thread()) {
        write_log(1, "JornModel: device list used outside its thread");
        qFatal("JornModel: device list used outside its thread");
    }
}

int JornModel::position_locked(const QString &key) const
{
    const auto at = std::lower_bound(
        rows.begin(), rows.end(), key,
        [](map_type::iterator entry, const QString &k) { return entry->first < k; });
    return static_cast<int>(at - rows.begin());
}

int JornModel::row_of_locked(const QString &key, const camera *c) const
{
    const auto it = find_entry(cameras, key, c);
    if (it != cameras.end())
        return position_locked(it->first);
    // A record changed through find_camera() may have a short key neither of
    // whose forms it is listed under; only a walk over the current keys
    // finds it (the kept ones, since the walk may come again and again for a
    // key not listed).
    int row = 0;
    for (const auto entry : rows) {
        if (key_locked(entry->second) == key)
            return row;
        ++row;
    }
    return -1;
}

JornModel::listed *JornModel::at_row_locked(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return nullptr;
    return &rows[static_cast<std::size_t>(row)]->second;
}

JornModel::kept_texts &JornModel::kept_locked(listed &entry)
{
    if (!entry.kept)
        entry.kept = std::make_unique<kept_texts>();
    if (entry.loose)
        entry.kept->fresh = 0;
    return *entry.kept;
}

void JornModel::merge_locked(listed &entry, const camera &c)
{
    // Taken first: `c` may be this very record, which brings nothing new.
    std::string read_at = c.addr.ip;
    const bool brings_settings = (c.flags & camera::flag_network) != 0 && &c != &entry.record;
    entry.record.merge(c);
    if (brings_settings)
        entry.settings_at = std::move(read_at);
    stale_locked(entry);
}

void JornModel::stale_locked(listed &entry)
{
    if (entry.kept)
        entry.kept->fresh = 0;
}

const QString &JornModel::display_locked(listed &entry, int column)
{
    kept_texts &k = kept_locked(entry);
    const std::uint32_t bit = 1u << column;
    if (!(k.fresh & bit)) {
        k.display[static_cast<std::size_t>(column)] = QString::fromStdString(
            entry.record.field_text(cam_columns[static_cast<std::size_t>(column)].field));
        k.fresh |= bit;
    }
    return k.display[static_cast<std::size_t>(column)];
}

const QString &JornModel::key_locked(listed &entry)
{
    kept_texts &k = kept_locked(entry);
    if (!(k.fresh & fresh_key)) {
        k.key = key_text(entry.record);
        k.fresh |= fresh_key;
    }
    return k.key;
}

std::uint32_t JornModel::address_locked(listed &entry)
{
    const QString &text = display_locked(entry, column_ipv4);
    kept_texts &k = *entry.kept;
    if (!(k.fresh & fresh_address)) {
        k.address = platform::ipv4_from_text(text.toUtf8().constData());
        k.fresh |= fresh_address;
    }
    return k.address;
}

void JornModel::row_changed(int row)
{
    if (row < 0)
        return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// ---- Item model ----

int JornModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    map_lock lock(this);
    return static_cast<int>(cameras.size());
}

int JornModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return app_settings.UseMonitoring ? static_cast<int>(cam_columns.size()) : columns_plain;
}

QVariant JornModel::data(const QModelIndex &index, int role) const
{
    const int col = index.column();
    if (!index.isValid() || col < 0 || col >= static_cast<int>(cam_columns.size()))
        return QVariant();
    // The views ask for many roles of every cell; those that no record
    // answers need no look-up (the thread is checked all the same).
    check_thread();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::UserRole:
    case Qt::FontRole:
        break;
    case Qt::CheckStateRole:
    case Qt::TextAlignmentRole:
        if (col != column_mark)
            return QVariant();
        break;
    case Qt::ToolTipRole:
        if (col != column_record)
            return QVariant();
        break;
    default:
        return QVariant();
    }

    map_lock lock(this);
    listed *entry = at_row_locked(index.row());
    if (!entry)
        return QVariant();
    const camera *d = &entry->record;

    switch (role) {
    case Qt::DisplayRole:
        return display_locked(*entry, col);
    case Qt::UserRole:
        return key_locked(*entry);
    case Qt::CheckStateRole:
        if (col == column_mark)
            return d->selected ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::TextAlignmentRole:
        if (col == column_mark)
            return static_cast<int>(Qt::AlignCenter);
        break;
    case Qt::ToolTipRole:
        if (col == column_record && d->monitoring_valid)
            return QString::fromStdString(d->field_text(camera::field_manual_record));
        break;
    case Qt::FontRole:
        return row_font(d->rebooted != 0);
    default:
        break;
    }
    return QVariant();
}

bool JornModel::sort_cells(int column, int left_row, int right_row, sort_cell &left,
                           sort_cell &right) const
{
    if (column < 0 || column >= static_cast<int>(cam_columns.size()))
        return false;
    map_lock lock(this);
    listed *l = at_row_locked(left_row);
    listed *r = at_row_locked(right_row);
    if (!l || !r)
        return false;
    left.text = &display_locked(*l, column);
    left.key = &key_locked(*l);
    right.text = &display_locked(*r, column);
    right.key = &key_locked(*r);
    const bool address = column == column_ipv4;
    left.address = address ? address_locked(*l) : 0;
    right.address = address ? address_locked(*r) : 0;
    return true;
}

const QVariant &JornModel::row_font(bool italic) const
{
    // While the application's font stays, a new default font shares its data
    // with the kept one and the comparison ends there.
    const QFont base;
    if (!font_plain.isValid() || !(base == font_base) || base.resolve() != font_base.resolve()) {
        font_base = base;
        QFont plain = base;
        plain.setItalic(false);
        QFont slanted = base;
        slanted.setItalic(true);
        font_plain = plain;
        font_italic = slanted;
    }
    return italic ? font_italic : font_plain;
}

QVariant JornModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(cam_columns.size()))
        return QVariant();
    return cam_columns[section].header;
}

Qt::ItemFlags JornModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == column_mark)
        f |= Qt::ItemIsUserCheckable;
    return f & ~Qt::ItemIsEditable;
}

// ---- Discovery ----

bool JornModel::start_discovery(int type)
{
    switch (type) {
    case discovery_probe:
        return probe_thread.start(&JornModel::ssdp_callback, this, app_settings.Interval);
    case discovery_sadp:
        return sadp_binding.start(&JornModel::sadp_callback, this, app_settings.Interval) != 0;
    case discovery_agent:
        return agent_thread.start(&JornModel::agent_callback, this, app_settings.Interval);
    default:
        return false;
    }
}

void JornModel::rescan()
{
    beginResetModel();
    {
        map_lock lock(this);
        rows.clear();
        cameras.clear();
    }
    endResetModel();
    emit cameraNew(0, QString(), 0);
    write_log(4, "JornModel rescan");

    probe_thread.trigger();
    sadp_binding.rescan();
    agent_thread.trigger();
}

void JornModel::ssdp_callback(const char *reply, void *user)
{
    auto *model = static_cast<JornModel *>(user);
    camera c;
    if (!c.from_probe_match(reply))
        return;
    QMetaObject::invokeMethod(
        model, [model, c] { model->add_camera(c); }, Qt::QueuedConnection);
}

void JornModel::agent_callback(const char *reply, const char *sender, void *user)
{
    auto *model = static_cast<JornModel *>(user);
    write_log(4, "agent_callback [%s] %s", sender ? sender : "", reply ? reply : "");
    camera c;
    if (!c.from_agent_reply(sender, reply))
        return;
    QMetaObject::invokeMethod(
        model, [model, c] { model->add_camera(c); }, Qt::QueuedConnection);
}

void JornModel::sadp_callback(const void *record, void *user)
{
    auto *model = static_cast<JornModel *>(user);
    const std::int32_t code = sadp_record::result_code(record);
    if (code != sadp_record::result_found && code != sadp_record::result_changed &&
        code != sadp_record::result_gone)
        return;

    camera c;
    c.from_sadp(record);
    const std::string key = c.short_key();
    if (code == sadp_record::result_gone) {
        write_log(4, "sadp_callback delete camera %s", key.c_str());
        QMetaObject::invokeMethod(
            model, [model, c] { model->del_camera(c); }, Qt::QueuedConnection);
        return;
    }
    write_log(4, "sadp_callback %s %s activated %d -> %d",
              code == sadp_record::result_found ? "ADD" : "UPDATE", key.c_str(),
              static_cast<int>(sadp_record::activation_byte(record)),
              static_cast<int>(c.activated));
    QMetaObject::invokeMethod(
        model, [model, c] { model->add_camera(c); }, Qt::QueuedConnection);
}

// ---- The list ----

bool JornModel::add_camera(const camera &c)
{
    const QString key = key_text(c);

    bool is_new = false;
    int insert_row = -1;
    // The key of the entry the report goes to: its own, or the other form
    // of the same serial under which the device was listed first.
    QString listed_under = key;
    {
        map_lock lock(this);
        const auto at = find_entry(cameras, key, &c);
        if (at == cameras.end()) {
            is_new = true;
            insert_row = position_locked(key);
        } else {
            // `c` may be this very record; the merge leaves it alone then.
            listed_under = at->first;
            merge_locked(at->second, c);
        }
    }

    if (is_new) {
        // The texts of the message come from `c` before anything is inserted.
        const QString text =
            QStringLiteral("%1 S/N %2 IP %3 MAC %4")
                .arg(QString::fromStdString(c.model), key, QString::fromStdString(c.addr.ip),
                     QString::fromStdString(c.mac));
        const int src = c.src;
        beginInsertRows(QModelIndex(), insert_row, insert_row);
        int count = 0;
        {
            map_lock lock(this);
            // Inserting a node moves no other node, so `c` stays valid even
            // when it is a stored record listed under another key.
            const auto entry = cameras.emplace(key, listed()).first;
            rows.insert(rows.begin() + insert_row, entry);
            merge_locked(entry->second, c);
            entry->second.record.list_key = c.short_key();
            count = static_cast<int>(cameras.size());
        }
        endInsertRows();
        emit cameraNew(count, text, src);
    }

    int row = -1;
    {
        map_lock lock(this);
        // The slots of cameraNew may have emptied the list.
        if (cameras.count(listed_under) != 0)
            row = position_locked(listed_under);
    }
    row_changed(row);
    return is_new;
}

bool JornModel::del_camera(const camera &c)
{
    QString key;
    int row = -1;
    bool keep = false;
    {
        map_lock lock(this);
        const auto it = find_entry(cameras, key_text(c), &c);
        if (it == cameras.end())
            return false;
        key = it->first;
        camera &stored = it->second.record;
        merge_locked(it->second, c);
        // The row of the entry itself: after a change of its short key a
        // search by key could name another device's row.
        row = position_locked(key);
        write_log(4, "del_camera %s rebooted=%d reboot_counter=%d pos=%d",
                  stored.short_key().c_str(), static_cast<int>(stored.rebooted),
                  static_cast<int>(stored.reboot_counter), row);
        keep = stored.rebooted && stored.reboot_counter != 0;
    }
    // `c` may have been the stored record: from here on only `key` is used.
    if (keep) {
        row_changed(row);
        return false;
    }

    beginRemoveRows(QModelIndex(), row, row);
    int count = 0;
    {
        map_lock lock(this);
        rows.erase(rows.begin() + row);
        cameras.erase(key);
        count = static_cast<int>(cameras.size());
    }
    endRemoveRows();
    emit cameraNew(count, QString(), 0);
    return true;
}

bool JornModel::activate(camera &c)
{
    const QString key = key_text(c);
    QString error;
    const bool ok = sadp_binding.activate(c.serial, c.password, error);
    const QString text = ok ? QStringLiteral("Успешно") : error;

    // The record is changed before the message goes out: a slot of vLog may
    // run a modal loop that delivers a removal of this very record.
    if (ok) {
        {
            map_lock lock(this);
            c.activated = 1;
        }
        refresh_row(c);
    }
    emit vLog(ok ? 1 : 0, QStringLiteral("%1 Активация %2").arg(key, text));
    return ok;
}

bool JornModel::set_password(const QString &key, const QString &password)
{
    camera *d = nullptr;
    QString listed_under;
    {
        map_lock lock(this);
        const auto it = find_entry(cameras, key, nullptr);
        if (it == cameras.end())
            return false;
        listed_under = it->first;
        d = &it->second.record;
        d->set_password(password.toUtf8().toStdString());
    }
    // The requests run without the lock; nothing else changes the map while
    // this thread is inside them. The row is not refreshed, but what it
    // shows is read again. Settings unknown before are read where the
    // device is reached now.
    const bool had_settings = !d->net.empty();
    const bool ok = d->refresh(false);
    {
        map_lock lock(this);
        const auto it = cameras.find(listed_under);
        if (it != cameras.end()) {
            if (!had_settings && !d->net.empty())
                it->second.settings_at = d->addr.ip;
            stale_locked(it->second);
        }
    }
    return ok;
}

camera *JornModel::find_camera(const QString &key)
{
    map_lock lock(this);
    const auto it = find_entry(cameras, key, nullptr);
    if (it == cameras.end())
        return nullptr;
    // The caller may change the record at any time from now on.
    it->second.loose = true;
    return &it->second.record;
}

bool JornModel::settings_current(const QString &key) const
{
    map_lock lock(this);
    const auto it = find_entry(cameras, key, nullptr);
    if (it == cameras.end())
        return false;
    const camera &d = it->second.record;
    return !d.net.empty() && it->second.settings_at == d.addr.ip;
}

void JornModel::settings_not_current(const QString &key)
{
    map_lock lock(this);
    const auto it = find_entry(cameras, key, nullptr);
    if (it != cameras.end())
        it->second.settings_at.clear();
}

int JornModel::row_of(const QString &key) const
{
    map_lock lock(this);
    return row_of_locked(key, nullptr);
}

int JornModel::row_of(const camera &c) const
{
    const QString key = key_text(c);
    map_lock lock(this);
    return row_of_locked(key, &c);
}

void JornModel::refresh_row(const camera &c)
{
    row_changed(row_of(c));
}

void JornModel::toggle_selected(int row)
{
    {
        map_lock lock(this);
        listed *entry = at_row_locked(row);
        if (!entry)
            return;
        entry->record.toggle_selected();
        stale_locked(*entry);
    }
    const QModelIndex cell = index(row, column_mark);
    emit dataChanged(cell, cell);
}

int JornModel::selected_count() const
{
    map_lock lock(this);
    int n = 0;
    for (const auto &entry : cameras)
        if (entry.second.record.selected)
            ++n;
    return n;
}

QList<camera> JornModel::selected_cameras() const
{
    map_lock lock(this);
    QList<camera> out;
    for (const auto &entry : cameras)
        if (entry.second.record.selected)
            out.append(entry.second.record);
    return out;
}

sadp_api *JornModel::sadp()
{
    return &sadp_binding;
}

QString JornModel::sadp_error() const
{
    return sadp_binding.last_error_text();
}

void JornModel::onRebootTimer()
{
    map_lock lock(this);
    for (auto &entry : cameras) {
        // The countdown is not shown: the kept texts stay.
        camera &d = entry.second.record;
        if (d.reboot_counter != 0) {
            --d.reboot_counter;
            write_log(4, "reboot timer [%s] =%d", d.short_key().c_str(),
                      static_cast<int>(d.reboot_counter));
        }
    }
}
