// The main window's device table with many devices, against a plain Qt table.
//
// The real main window (its JornModel and CamFilter, offscreen, discovery
// off) gets its devices the way a discovery report reaches it: a queued call
// of JornModel::add_camera, as the discovery callbacks post it, then the
// window's own slots. The reference, in the same run, is a QStandardItemModel
// behind a QSortFilterProxyModel (dynamic sort and filter, case-insensitive
// search over all columns) in a QTableView of the same size and settings as
// the window's table, given the same rows by queued calls that append a row
// or update the texts of a listed one; after new rows it runs one delayed
// pass over the whole table (sort and filter again, fit every column). The
// single new device and the trickle are measured against a plain table
// instead, which pays only what Qt itself pays (below).
//
// For each N (300, 1000 and 5000 devices; --short: 100 and 300):
//   burst   - N reports of new devices queued at once into the empty list,
//             until every device is listed and the window is idle again (its
//             pass over the table included, with the window's own delay);
//   sort C idle, sort C busy
//           - a click on the header of column C, until idle: every column
//             (--short: the serial number, the vendor and the address), first
//             on the machine as it is, then while as many busy threads as the
//             machine has cores, plus two, run in this process (started
//             before and stopped after those sorts, each ending by itself
//             after a bounded time). The median of 5 clicks idle, 9 busy
//             (--short: 3 each), the window's and the reference's taking
//             turns, the order flipping with each click. The reference here is a second one
//             whose proxy sorts by a role holding what the window's order
//             compares (the text, then the short key; for the address its
//             number, then the key), so that both orders can be compared;
//   filter  - one keystroke in the search field, until idle;
//   new     - one report of a new device, until idle (the window's pass
//             included), against the plain table: a QStandardItemModel in
//             key order behind a QSortFilterProxyModel (dynamic, sorted) in a
//             QTableView whose header fits its sections to their contents,
//             inserting the same row at the same position of its model;
//   trickle - at 1000 devices (--short: 300), 24 new ones (--short: 6), one
//             every 250 ms, the window's pass with its own delay: the share
//             of the time the GUI thread was away from its event loop (its
//             CPU time over the wall time) and its longest stretch away,
//             against the plain table given the same devices;
//   report  - one report of a listed device from a new address, until idle;
//   handover - after "Поиск" emptied the list, the N devices handed over as
//             the scan dialog's "Добавить все и закрыть" does (one direct
//             call each), until idle (with the window's delay).
// "Until idle" means the event loop has run everything that was due (posted
// events and zero-time timers) and the table has painted once. For the
// single-report figures the window's pass is run without its delay, so they
// show the work and not the wait. Each single figure is the best of 3.
//
// After each step both tables must hold the same rows (and the expected
// ones), and after each sort click the same rows in the same order:
// otherwise the benchmark says which rows differ and exits with 1 without
// printing ratios. No datagram is sent: discovery stays off.
//
//   build/bench/bench_list [--short] [N...]

#include "app/main_window.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"
#include "platform/udp_socket.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int columns = 10;
constexpr int ipv4_column = 2;
constexpr int single_rounds = 3;
constexpr qint64 give_up_ms = 600000;
// The role of the sort reference's sort values.
constexpr int sort_value_role = Qt::UserRole + 1;
// A busy thread ends by itself after this long, should the benchmark not
// stop it.
constexpr auto busy_limit = std::chrono::seconds(300);

// What a run does besides its device counts.
struct run_options {
    std::vector<int> sort_columns;
    int sort_rounds = 5;
    // More clicks while busy: the busy threads move between the cores, and
    // a click may meet a core of its own or a shared one.
    int busy_rounds = 9;
    // Started all at once, the busy threads take a while to spread evenly
    // over the cores.
    qint64 busy_warm_up_ms = 1500;
    // The trickle: at this many listed devices, this many new ones, one
    // every trickle_interval_ms.
    int trickle_at = 1000;
    int trickle_devices = 24;
    int trickle_interval_ms = 250;
};

// Device i of a run: spread over the key order; every fifth one's serial has
// the letters the filter keystroke looks for, which no other text holds.
camera device(int i, int address_generation = 0)
{
    camera c;
    char serial[32];
    std::snprintf(serial, sizeof serial, "%s-%06u", i % 5 == 4 ? "XYZ5" : "JRN4",
                  static_cast<unsigned>((static_cast<unsigned>(i) * 2654435761u) % 1000000u));
    c.serial = serial;
    c.vendor = "Mirvo";
    c.model = "JRN-400";
    char mac[24];
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (i >> 16) & 0xff, (i >> 8) & 0xff,
                  i & 0xff);
    c.mac = mac;
    const int n = i + address_generation * 7919;
    c.addr.ip = "127." + std::to_string(1 + (n / 62500) % 200) + "." +
                std::to_string((n / 250) % 250) + "." + std::to_string(1 + n % 250);
    c.firmware_version = "V5.5.0";
    c.agent_version = "v2.7.1";
    c.soft_meta_version = "1.4.0";
    c.proto = camera::proto_agent;
    c.src = camera::src_agent;
    c.activated = 1;
    c.flags = camera::flag_identity;
    return c;
}

QString key_of(const camera &c)
{
    return QString::fromStdString(c.short_key());
}

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "bench_list: FAILED: %s %s\n", what, detail.toUtf8().constData());
    std::exit(1);
}

// The keys of the rows a proxy shows (UserRole holds the key in the window's
// table; the reference keeps its key in the serial column's text).
QSet<QString> shown_keys(const QAbstractItemModel &m, int role, int column)
{
    QSet<QString> keys;
    for (int r = 0; r < m.rowCount(); ++r)
        keys.insert(m.index(r, column).data(role).toString());
    return keys;
}

// Says which rows one side lacks; exits when any does.
void same_rows(const char *step, const QSet<QString> &list, const QSet<QString> &reference,
               const QSet<QString> &expected)
{
    const auto missing = [&](const QSet<QString> &from, const char *side) {
        QSet<QString> gone = expected;
        gone.subtract(from);
        QSet<QString> extra = from;
        extra.subtract(expected);
        if (gone.isEmpty() && extra.isEmpty())
            return;
        QStringList some = gone.values().mid(0, 5);
        std::fprintf(stderr, "bench_list: %s: %s lacks %d rows (%s...) and has %d too many\n", step,
                     side, static_cast<int>(gone.size()),
                     some.join(QLatin1Char(' ')).toUtf8().constData(),
                     static_cast<int>(extra.size()));
        fail(step);
    };
    missing(list, "the device list");
    missing(reference, "the reference");
}

// The keys of a proxy's rows, in its order.
QStringList ordered_keys(const QAbstractItemModel &m, int role, int column)
{
    QStringList keys;
    keys.reserve(m.rowCount());
    for (int r = 0; r < m.rowCount(); ++r)
        keys << m.index(r, column).data(role).toString();
    return keys;
}

// Says where two orders part; exits when they do.
void same_order(const QString &step, const QStringList &list, const QStringList &reference)
{
    if (list == reference)
        return;
    int at = 0;
    while (at < list.size() && at < reference.size() && list[at] == reference[at])
        ++at;
    std::fprintf(stderr,
                 "bench_list: %s: the device list (%d rows) and the reference (%d rows) part at "
                 "row %d: %s against %s\n",
                 step.toUtf8().constData(), static_cast<int>(list.size()),
                 static_cast<int>(reference.size()), at,
                 at < list.size() ? list[at].toUtf8().constData() : "(end)",
                 at < reference.size() ? reference[at].toUtf8().constData() : "(end)");
    fail(step.toUtf8().constData(), QStringLiteral("rows in another order"));
}

// As many busy threads as the machine has cores, plus two, from
// construction to stop(): each works through a buffer of its own and ends by
// itself after busy_limit.
class busy_load
{
  public:
    busy_load()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        count_ = static_cast<int>(cores) + 2;
        const auto until = std::chrono::steady_clock::now() + busy_limit;
        for (int i = 0; i < count_; ++i)
            threads_.emplace_back([this, until, i] { spin(until, static_cast<unsigned>(i)); });
    }
    ~busy_load() { stop(); }
    busy_load(const busy_load &) = delete;
    busy_load &operator=(const busy_load &) = delete;

    int count() const { return count_; }
    // Whether every thread was still busy when asked to stop.
    bool stop()
    {
        stop_.store(true);
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
        return timed_out_.load() == 0;
    }

  private:
    void spin(std::chrono::steady_clock::time_point until, unsigned seed)
    {
        std::vector<std::uint32_t> buffer(1u << 18);
        std::uint32_t x = 2463534242u + seed;
        for (;;) {
            for (int i = 0; i < 1 << 16; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                buffer[x & (buffer.size() - 1)] += x;
            }
            if (stop_.load(std::memory_order_relaxed))
                break;
            if (std::chrono::steady_clock::now() > until) {
                timed_out_.fetch_add(1);
                break;
            }
        }
        sink_.fetch_add(buffer[seed % buffer.size()], std::memory_order_relaxed);
    }

    int count_ = 0;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> timed_out_{0};
    std::atomic<std::uint32_t> sink_{0};
};

// The machine's load average over the last minute, or -1 where it is not known.
double load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const double v = f.readLine().split(' ').value(0).toDouble(&ok);
    return ok ? v : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until `done` holds and everything then due has run: a
// zero-time timer started afterwards has fired (after the posted events and
// the views' own zero-time timers), then the table paints once.
void settle(QAbstractItemView *view, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (clock.elapsed() > give_up_ms)
            fail("the table did not get there in time");
    }
    // Twice: what the first round's timers and posted events start in turn
    // (a queued call, a view's delayed layout) is due in the second.
    for (int round = 0; round < 2; ++round) {
        bool through = false;
        QTimer::singleShot(0, [&through] { through = true; });
        while (!through)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    view->viewport()->repaint();
}

double ms_since(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void click_header(QTableView *view, int section)
{
    QHeaderView *header = view->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// The window's table settings, for a reference's table: the same size,
// style, selection and sorting, and a header that fits its sections to
// their contents.
void take_table_settings(QTableView &view, const QTableView &like)
{
    view.setStyleSheet(like.styleSheet());
    view.setSelectionMode(like.selectionMode());
    view.setSelectionBehavior(like.selectionBehavior());
    view.setSortingEnabled(like.isSortingEnabled());
    view.verticalHeader()->setVisible(like.verticalHeader()->isVisible());
    QHeaderView *h = view.horizontalHeader();
    const QHeaderView *lh = like.horizontalHeader();
    h->setCascadingSectionResizes(lh->cascadingSectionResizes());
    h->setMinimumSectionSize(lh->minimumSectionSize());
    h->setStretchLastSection(lh->stretchLastSection());
    h->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.resize(like.size());
}

// The items of one device's row in a plain Qt model.
QList<QStandardItem *> row_items(const camera &c)
{
    QList<QStandardItem *> items;
    for (int col = 0; col < columns; ++col) {
        auto *item = new QStandardItem(
            QString::fromStdString(c.field_text(cam_columns[static_cast<std::size_t>(col)].field)));
        item->setEditable(false);
        items << item;
    }
    return items;
}

// Both reference tables' model and proxy: the device list's columns and
// headers, a proxy that sorts and filters as rows change, over every column,
// without regard to case.
void set_up_model_and_proxy(QStandardItemModel &model, QSortFilterProxyModel &proxy)
{
    model.setColumnCount(columns);
    QStringList headers;
    for (int col = 0; col < columns; ++col)
        headers << cam_columns[static_cast<std::size_t>(col)].header;
    model.setHorizontalHeaderLabels(headers);
    proxy.setSourceModel(&model);
    proxy.setDynamicSortFilter(true);
    proxy.setFilterKeyColumn(-1);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
}

// The plain table: what Qt itself pays to show a new device in a sorted,
// filtered table whose columns fit their contents, and nothing more. A
// QStandardItemModel keeps its rows in key order, as the device list does,
// and a new device's row is inserted where the device list inserts it; the
// proxy (dynamic sort and filter) puts it in its sorted place, the header
// (resizing to contents) fits the columns, the selection follows by itself.
struct plain_table {
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    QTableView view;
    // The keys of the model's rows, in its (key) order.
    QStringList keys_in_order;

    explicit plain_table(const QTableView &like)
    {
        set_up_model_and_proxy(model, proxy);
        view.setModel(&proxy);
        take_table_settings(view, like);
        view.setWindowTitle(QStringLiteral("plain table"));
        view.show();
    }

    void insert(const camera &c)
    {
        const QString key = key_of(c);
        const auto at = std::lower_bound(keys_in_order.begin(), keys_in_order.end(), key);
        if (at != keys_in_order.end() && *at == key)
            fail("plain table", key + QStringLiteral(" is listed already"));
        const int row = static_cast<int>(at - keys_in_order.begin());
        keys_in_order.insert(row, key);
        model.insertRow(row, row_items(c));
    }

    void post(const camera &c)
    {
        QMetaObject::invokeMethod(
            &model, [this, c] { insert(c); }, Qt::QueuedConnection);
    }

    QSet<QString> keys() const { return shown_keys(proxy, Qt::DisplayRole, 1); }
};

// The reference: the same rows in Qt's own models, given the window's work
// the plain way: a new device appends a row, a listed one has its texts set;
// after new devices one delayed pass over the whole table (sort and filter
// again, fit the columns, select the selected row again); the search sets
// the filter text and fits the columns.
struct reference_table {
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    QTableView view;
    QLineEdit search;
    QHash<QString, int> row_of_key;
    QTimer pass;
    QString selected;
    // For the sort reference: the rank of each key in key order; each cell
    // then also holds what the window's order compares, as its sort value.
    const QHash<QString, int> *key_rank = nullptr;

    reference_table(const QTableView &like, int pass_delay_ms,
                    const QHash<QString, int> *ranks = nullptr)
        : key_rank(ranks)
    {
        pass.setSingleShot(true);
        pass.setInterval(pass_delay_ms);
        QObject::connect(&pass, &QTimer::timeout, [this] { run_pass(); });
        set_up_model_and_proxy(model, proxy);
        if (key_rank)
            proxy.setSortRole(sort_value_role);
        view.setModel(&proxy);
        take_table_settings(view, like);
        view.setWindowTitle(key_rank ? QStringLiteral("sort reference")
                                     : QStringLiteral("reference"));
        view.show();
        QObject::connect(&search, &QLineEdit::textChanged, [this](const QString &text) {
            proxy.setFilterFixedString(text);
            view.horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
        });
    }

    void run_pass()
    {
        pass.stop();
        proxy.invalidate();
        view.horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
        const auto it = row_of_key.constFind(selected);
        if (it == row_of_key.constEnd())
            return;
        const QModelIndex index = proxy.mapFromSource(model.index(*it, 0));
        if (index.isValid())
            view.selectRow(index.row());
    }

    bool idle() const { return !pass.isActive(); }

    void report(const camera &c)
    {
        const QString key = key_of(c);
        const auto it = row_of_key.constFind(key);
        if (it == row_of_key.constEnd()) {
            QList<QStandardItem *> items;
            for (int col = 0; col < columns; ++col) {
                const QString text = QString::fromStdString(
                    c.field_text(cam_columns[static_cast<std::size_t>(col)].field));
                auto *item = new QStandardItem(text);
                item->setEditable(false);
                if (key_rank)
                    item->setData(sort_value(col, text, key), sort_value_role);
                items << item;
            }
            model.appendRow(items);
            row_of_key.insert(key, model.rowCount() - 1);
            if (!pass.isActive())
                pass.start();
            return;
        }
        for (int col = 0; col < columns; ++col)
            model.item(*it, col)->setText(QString::fromStdString(
                c.field_text(cam_columns[static_cast<std::size_t>(col)].field)));
    }

    // Qt's own comparison of these values gives the window's order: the
    // text, then (after a NUL, below every other character) the short key;
    // for the address its number, then the key's rank.
    QVariant sort_value(int column, const QString &text, const QString &key) const
    {
        if (column == ipv4_column) {
            const std::uint64_t number = platform::ipv4_from_text(text.toUtf8().constData());
            return QVariant::fromValue<qulonglong>(
                (number << 32) | static_cast<std::uint32_t>(key_rank->value(key)));
        }
        return QString(text + QChar(0) + key);
    }

    void post(const camera &c)
    {
        QMetaObject::invokeMethod(
            &model, [this, c] { report(c); }, Qt::QueuedConnection);
    }

    QSet<QString> keys() const { return shown_keys(proxy, Qt::DisplayRole, 1); }
    QStringList order() const { return ordered_keys(proxy, Qt::DisplayRole, 1); }
};

// The real window and what the benchmark reaches of it.
struct window_table {
    MainWindow window;
    QTableView *view = nullptr;
    QSortFilterProxyModel *proxy = nullptr;
    JornModel *model = nullptr;
    QLineEdit *search = nullptr;
    QTimer *pass = nullptr;
    int pass_delay_ms = 0;

    window_table()
    {
        view = window.findChild<QTableView *>(QStringLiteral("camlist"));
        search = window.findChild<QLineEdit *>(QStringLiteral("txt_search"));
        pass = window.findChild<QTimer *>(QStringLiteral("list_pass_timer"));
        if (!view || !search || !pass)
            fail("the window lacks its table, search field or pass timer");
        proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
        model = proxy ? qobject_cast<JornModel *>(proxy->sourceModel()) : nullptr;
        if (!model)
            fail("the window's table shows no device list");
        pass_delay_ms = pass->interval();
        window.show();
    }

    // As the discovery callbacks hand a report over.
    void post(const camera &c)
    {
        JornModel *m = model;
        QMetaObject::invokeMethod(
            m, [m, c] { m->add_camera(c); }, Qt::QueuedConnection);
    }

    bool idle() const { return !pass->isActive(); }
    QSet<QString> keys() const { return shown_keys(*proxy, Qt::UserRole, 0); }
    QStringList order() const { return ordered_keys(*proxy, Qt::UserRole, 0); }
};

struct figure {
    std::string name;
    double list_ms;
    double reference_ms;
};

// Clicks the header of `column` until the table is sorted by it in `order`.
void sort_by(QTableView *view, int column, Qt::SortOrder order,
             const std::function<void()> &settle_it)
{
    for (int i = 0; i < 3; ++i) {
        const QHeaderView *h = view->horizontalHeader();
        if (h->sortIndicatorSection() == column && h->sortIndicatorOrder() == order)
            return;
        click_header(view, column);
        settle_it();
    }
    fail("the table does not sort by the column clicked");
}

// The best of `rounds` runs of `prepare` (untimed), then `step` timed.
double best_of(int rounds, const std::function<void(int)> &prepare,
               const std::function<double(int)> &step)
{
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        prepare(i);
        const double ms = step(i);
        if (i == 0 || ms < best)
            best = ms;
    }
    return best;
}

int filtered_rows = 0;
int trickled_rows = 0;

// The CPU time the calling thread has used so far.
double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct trickle_figure {
    // The share of the time the GUI thread was at work rather than waiting
    // in its event loop, in per cent.
    double away_percent = 0;
    // The longest the event loop did not come round to a timer due every
    // few milliseconds.
    double longest_ms = 0;
};

// New devices one at a time, `count` of them every `interval_ms` (the first
// at once), handed to a table by `post` as the discovery callbacks hand
// reports over; the event loop runs meanwhile as the program's does, for
// count * interval_ms and on until `all_listed` holds, so that what the last
// device set off (its insert, the window's pass) is timed too.
trickle_figure trickle(QAbstractItemView *view, int count, int interval_ms,
                       const std::function<void(int)> &post,
                       const std::function<bool()> &all_listed)
{
    constexpr int probe_ms = 5;
    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(probe_ms);
    QEventLoop loop;
    const qint64 window_ns = qint64(count) * interval_ms * 1000000;
    const qint64 give_up_ns = window_ns + qint64(give_up_ms) * 1000000;
    bool listed = false;
    int sent = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last_tick);
        last_tick = now;
        if (now >= window_ns && sent == count && (listed = all_listed()))
            loop.quit();
        else if (now >= give_up_ns)
            loop.quit();
    });
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(interval_ms);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        if (sent < count)
            post(sent++);
    });

    const double cpu_before = thread_cpu_ms();
    clock.start();
    probe.start();
    if (count > 0)
        post(sent++);
    feed.start();
    loop.exec();
    const double cpu = thread_cpu_ms() - cpu_before;
    const double wall = ms_since(clock);
    probe.stop();
    feed.stop();
    if (sent != count)
        fail("trickle",
             QStringLiteral("only %1 of %2 devices were handed over").arg(sent).arg(count));
    if (!listed)
        fail("trickle", QStringLiteral("the devices handed over were not all listed in time"));
    settle(view, all_listed);

    trickle_figure f;
    f.away_percent = 100.0 * cpu / wall;
    f.longest_ms = static_cast<double>(longest) / 1e6;
    return f;
}

std::vector<figure> run(int n, const run_options &options)
{
    std::vector<figure> out;
    window_table list;
    reference_table ref(*list.view, list.pass_delay_ms);
    QSet<QString> expected;
    std::vector<camera> reports;
    reports.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        reports.push_back(device(i));
        expected.insert(key_of(reports.back()));
    }
    if (expected.size() != n)
        fail("the generated devices do not have distinct keys");

    // All N devices into the empty list, each handed to both tables the way
    // `to_list` and `to_ref` say, until both are idle.
    const QSet<QString> all_reported = expected;
    QElapsedTimer clock;
    const auto fill = [&](const char *step, const std::function<void(const camera &)> &to_list,
                          const std::function<void(const camera &)> &to_ref) {
        clock.restart();
        for (const camera &c : reports)
            to_list(c);
        settle(list.view, [&] { return list.model->rowCount() == n && list.idle(); });
        const double list_ms = ms_since(clock);
        clock.restart();
        for (const camera &c : reports)
            to_ref(c);
        settle(&ref.view, [&] { return ref.model.rowCount() == n && ref.idle(); });
        const double ref_ms = ms_since(clock);
        same_rows(step, list.keys(), ref.keys(), all_reported);
        out.push_back({step, list_ms, ref_ms});
    };

    // Burst: everything queued at once, as a broadcast's replies arrive.
    fill(
        "burst", [&](const camera &c) { list.post(c); }, [&](const camera &c) { ref.post(c); });

    // The plain table gets the same devices, untimed.
    plain_table plain(*list.view);
    for (const camera &c : reports)
        plain.insert(c);
    settle(&plain.view, [&] { return plain.model.rowCount() == n; });
    same_rows("plain table", list.keys(), plain.keys(), expected);

    // From here on both passes run without their delay.
    list.pass->setInterval(0);
    ref.pass.setInterval(0);

    const auto nothing = [](int) {};

    // Sorting by each column, idle and busy, against the sort reference:
    // the same rows, given directly.
    {
        QStringList in_key_order = expected.values();
        std::sort(in_key_order.begin(), in_key_order.end());
        QHash<QString, int> ranks;
        for (int i = 0; i < in_key_order.size(); ++i)
            ranks.insert(in_key_order[i], i);
        reference_table sorted(*list.view, 0, &ranks);
        for (const camera &c : reports)
            sorted.report(c);
        settle(&sorted.view, [&] { return sorted.model.rowCount() == n && sorted.idle(); });
        same_rows("sort reference", list.keys(), sorted.keys(), expected);
        // Both start as the window is sorted, so that each click leads both
        // to the same column and order.
        const QHeaderView *list_header = list.view->horizontalHeader();
        sort_by(&sorted.view, list_header->sortIndicatorSection(),
                list_header->sortIndicatorOrder(),
                [&] { settle(&sorted.view, [] { return true; }); });
        same_order("sort reference", list.order(), sorted.order());

        const auto sort_series = [&](const char *load, int rounds) {
            for (const int column : options.sort_columns) {
                std::vector<double> list_ms;
                std::vector<double> ref_ms;
                for (int round = 0; round < rounds; ++round) {
                    clock.restart();
                    click_header(list.view, column);
                    settle(list.view, [&] { return list.idle(); });
                    list_ms.push_back(ms_since(clock));
                    clock.restart();
                    click_header(&sorted.view, column);
                    settle(&sorted.view, [] { return true; });
                    ref_ms.push_back(ms_since(clock));

                    const QString step =
                        QStringLiteral("sort %1 %2, click %3").arg(column).arg(load).arg(round + 1);
                    if (list.proxy->sortColumn() != column || sorted.proxy.sortColumn() != column ||
                        list.proxy->sortOrder() != sorted.proxy.sortOrder())
                        fail(step.toUtf8().constData(),
                             QStringLiteral("the tables are not sorted alike by the column"));
                    same_order(step, list.order(), sorted.order());
                }
                out.push_back({"sort " + std::to_string(column) + " " + load, median(list_ms),
                               median(ref_ms)});
            }
        };
        sort_series("idle", options.sort_rounds);
        {
            busy_load busy;
            // The busy threads get going before the first click.
            QElapsedTimer warm_up;
            warm_up.start();
            while (warm_up.elapsed() < options.busy_warm_up_ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            sort_series("busy", options.busy_rounds);
            if (!busy.stop())
                fail("sort busy", QStringLiteral("the busy threads ended before the sorts did"));
        }
        same_rows("sort", list.keys(), sorted.keys(), expected);
    }

    // The following steps find both tables sorted by the address column.
    sort_by(list.view, ipv4_column, Qt::AscendingOrder,
            [&] { settle(list.view, [&] { return list.idle(); }); });
    sort_by(&ref.view, ipv4_column, Qt::AscendingOrder,
            [&] { settle(&ref.view, [] { return true; }); });
    sort_by(&plain.view, ipv4_column, Qt::AscendingOrder,
            [&] { settle(&plain.view, [] { return true; }); });
    if (list.proxy->sortColumn() != ipv4_column || ref.proxy.sortColumn() != ipv4_column)
        fail("sort", QStringLiteral("the tables are not sorted by the address column"));
    same_rows("sort", list.keys(), ref.keys(), expected);

    // One keystroke in the search field, from empty: only the devices whose
    // serial holds the letter stay.
    QSet<QString> filtered;
    for (const QString &k : expected)
        if (k.startsWith(QLatin1String("XYZ5")))
            filtered.insert(k);
    const auto clear_list = [&](int) {
        list.search->clear();
        settle(list.view, [&] { return list.idle(); });
    };
    const auto clear_ref = [&](int) {
        ref.search.clear();
        settle(&ref.view, [] { return true; });
    };
    const auto key_list = [&](int) {
        clock.restart();
        QTest::keyClick(list.search, Qt::Key_X);
        settle(list.view, [&] { return list.idle(); });
        return ms_since(clock);
    };
    const auto key_ref = [&](int) {
        clock.restart();
        QTest::keyClick(&ref.search, Qt::Key_X);
        settle(&ref.view, [] { return true; });
        return ms_since(clock);
    };
    const double filter_list = best_of(single_rounds, clear_list, key_list);
    const double filter_ref = best_of(single_rounds, clear_ref, key_ref);
    same_rows("filter", list.keys(), ref.keys(), filtered);
    filtered_rows = static_cast<int>(filtered.size());
    out.push_back({"filter", filter_list, filter_ref});
    clear_list(0);
    clear_ref(0);
    same_rows("filter cleared", list.keys(), ref.keys(), expected);

    // A device is selected in both tables, as a user would have it.
    const auto select_middle = [](QTableView *view) {
        const QRect cell = view->visualRect(view->model()->index(5, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    };
    select_middle(list.view);
    select_middle(&ref.view);
    select_middle(&plain.view);
    ref.selected =
        ref.view.currentIndex().sibling(ref.view.currentIndex().row(), 1).data().toString();
    settle(list.view, [&] { return list.idle(); });
    settle(&ref.view, [] { return true; });
    settle(&plain.view, [] { return true; });

    // One new device, until the window is idle again (its pass included),
    // against the plain table inserting the same row.
    const auto new_list = [&](int round) {
        const camera c = device(n + round);
        expected.insert(key_of(c));
        clock.restart();
        list.post(c);
        settle(list.view, [&] { return list.model->rowCount() == n + round + 1 && list.idle(); });
        return ms_since(clock);
    };
    const auto new_plain = [&](int round) {
        clock.restart();
        plain.post(device(n + round));
        settle(&plain.view, [&] { return plain.model.rowCount() == n + round + 1; });
        return ms_since(clock);
    };
    const double new_list_ms = best_of(single_rounds, nothing, new_list);
    const double new_plain_ms = best_of(single_rounds, nothing, new_plain);
    // The reference of the later steps lists them too.
    for (int round = 0; round < single_rounds; ++round)
        ref.report(device(n + round));
    settle(&ref.view, [&] { return ref.idle(); });
    same_rows("new device", list.keys(), plain.keys(), expected);
    same_rows("new device", list.keys(), ref.keys(), expected);
    out.push_back({"new", new_list_ms, new_plain_ms});

    // The trickle: one new device every few hundred milliseconds while the
    // window runs as it does for a user, its pass with its own delay; the
    // share of the time the GUI thread was away from its event loop, and its
    // longest stretch, against the plain table given the same devices.
    trickled_rows = 0;
    if (n == options.trickle_at) {
        const int first = n + single_rounds;
        const int count = options.trickle_devices;
        std::vector<camera> arriving;
        for (int i = 0; i < count; ++i) {
            arriving.push_back(device(first + i));
            expected.insert(key_of(arriving.back()));
        }
        list.pass->setInterval(list.pass_delay_ms);
        const trickle_figure on_list = trickle(
            list.view, count, options.trickle_interval_ms,
            [&](int i) { list.post(arriving[static_cast<std::size_t>(i)]); },
            [&] { return list.model->rowCount() == first + count && list.idle(); });
        list.pass->setInterval(0);
        const trickle_figure on_plain = trickle(
            &plain.view, count, options.trickle_interval_ms,
            [&](int i) { plain.post(arriving[static_cast<std::size_t>(i)]); },
            [&] { return plain.model.rowCount() == first + count; });
        for (const camera &c : arriving)
            ref.report(c);
        settle(&ref.view, [&] { return ref.idle(); });
        same_rows("trickle", list.keys(), plain.keys(), expected);
        same_rows("trickle", list.keys(), ref.keys(), expected);
        trickled_rows = first + count;
        out.push_back({"trickle away%", on_list.away_percent, on_plain.away_percent});
        out.push_back({"trickle max ms", on_list.longest_ms, on_plain.longest_ms});
    }

    // One report of a listed device from a new address, which moves its row.
    QStringList moved;
    const auto report_step = [&](int round, bool on_list) {
        const camera c = device(round * 97 % n, 1 + round);
        const QString address = QString::fromStdString(c.addr.ip);
        clock.restart();
        if (on_list) {
            list.post(c);
            settle(list.view, [&] {
                const camera *d = list.model->find_camera(key_of(c));
                return d && d->addr.ip == c.addr.ip && list.idle();
            });
        } else {
            ref.post(c);
            const int row = ref.row_of_key.value(key_of(c));
            settle(&ref.view, [&] { return ref.model.item(row, ipv4_column)->text() == address; });
        }
        const double ms = ms_since(clock);
        if (on_list)
            moved << key_of(c) + QLatin1Char(' ') + address;
        return ms;
    };
    const double report_list =
        best_of(single_rounds, nothing, [&](int round) { return report_step(round, true); });
    const double report_ref =
        best_of(single_rounds, nothing, [&](int round) { return report_step(round, false); });
    same_rows("report", list.keys(), ref.keys(), expected);
    for (const QString &m : moved) {
        const QString key = m.section(QLatin1Char(' '), 0, 0);
        const QString address = m.section(QLatin1Char(' '), 1);
        const int row = list.model->row_of(key);
        if (list.model->index(row, ipv4_column).data().toString() != address ||
            ref.model.item(ref.row_of_key.value(key), ipv4_column)->text() != address)
            fail("report", key + QStringLiteral(" does not show ") + address);
    }
    out.push_back({"report", report_list, report_ref});

    // The scan dialog's "Добавить все и закрыть": the list emptied by
    // "Поиск", then every device handed over in a direct call, with the
    // passes' own delays again.
    list.pass->setInterval(list.pass_delay_ms);
    ref.pass.setInterval(list.pass_delay_ms);
    list.window.on_btn_scan_clicked();
    settle(list.view, [&] { return list.model->rowCount() == 0 && list.idle(); });
    ref.model.removeRows(0, ref.model.rowCount());
    ref.row_of_key.clear();
    settle(&ref.view, [&] { return ref.model.rowCount() == 0; });
    fill(
        "handover",
        [&](const camera &c) {
            camera copy = c;
            list.window.addCamera(copy);
        },
        [&](const camera &c) { ref.report(c); });
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window's log and its SADP binding work in the working folder.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        fail("no temporary folder");
    app_settings.SSDP = 0;
    app_settings.SADP = 0;
    app_settings.AgentMirvo = 0;
    app_settings.UseMonitoring = 0;

    std::vector<int> counts;
    run_options options;
    options.sort_columns = {0, 1, 3, 4, 5, 6, 7, 8, 9, ipv4_column};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--short") {
            counts = {100, 300};
            // The serial number, the vendor and the address.
            options.sort_columns = {1, 4, ipv4_column};
            options.sort_rounds = 3;
            options.busy_rounds = 3;
            options.busy_warm_up_ms = 300;
            options.trickle_at = 300;
            options.trickle_devices = 6;
        } else {
            counts.push_back(std::max(1, std::atoi(argv[i])));
        }
    }
    if (counts.empty())
        counts = {300, 1000, 5000};

    std::printf("device table: the main window (JornModel + CamFilter) against "
                "QStandardItemModel + QSortFilterProxyModel, %d columns, offscreen\n",
                columns);
    std::printf("sort columns:");
    for (const int column : options.sort_columns)
        std::printf(
            " %d %s;", column,
            column == 0
                ? "(mark)"
                : cam_columns[static_cast<std::size_t>(column)].header.toUtf8().constData());
    std::printf(" busy: %u cores + 2 threads\n", std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%7s  %-13s %12s %14s %7s\n", "devices", "step", "window ms", "reference ms",
                "ratio");
    for (const int n : counts) {
        const double load_before = load_average();
        const std::vector<figure> figures = run(n, options);
        for (const figure &f : figures)
            std::printf("%7d  %-13s %12.1f %14.1f %7.2f\n", n, f.name.c_str(), f.list_ms,
                        f.reference_ms, f.list_ms / f.reference_ms);
        std::printf("%7d  checked: both tables held the same %d rows after the burst, in the "
                    "same order after each of %d sort clicks, the same %d after the keystroke, "
                    "%d after the new devices, and the moved rows their new address; the same %d "
                    "after the hand-over\n",
                    n, n,
                    (options.sort_rounds + options.busy_rounds) *
                        static_cast<int>(options.sort_columns.size()),
                    filtered_rows, n + single_rounds, n);
        if (trickled_rows != 0)
            std::printf("%7d  trickle: %d new devices one every %d ms; away%%: the share of the "
                        "time the GUI thread worked (its CPU time) rather than waited; max ms: "
                        "its longest stretch away from a 5 ms timer; both tables then held the "
                        "same %d rows\n",
                        n, options.trickle_devices, options.trickle_interval_ms, trickled_rows);
        std::printf("%7d  load average (1 min) before this count: %.2f, after: %.2f\n", n,
                    load_before, load_average());
        std::fflush(stdout);
    }
    return 0;
}
