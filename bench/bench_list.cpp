// The main window's device table with many devices, against a plain Qt table.
//
// The real main window (its JornModel and CamFilter, offscreen, discovery
// off) gets its devices the way a discovery report reaches it: a queued call
// of JornModel::add_camera, as the discovery callbacks post it, then the
// window's own slots. The reference, in the same run, is a QStandardItemModel
// behind a QSortFilterProxyModel (dynamic sort and filter, case-insensitive
// search over all columns) in a QTableView of the same size and settings as
// the window's table, given the same rows by queued calls that append a row
// or update the texts of a listed one.
//
// For each N (300, 1000 and 5000 devices; --short: 100 and 300):
//   burst   - N reports of new devices queued at once into the empty list,
//             until every device is listed and the window is idle again (its
//             pass over the table included, with the window's own delay);
//   sort    - a click on the "IPv4" header, until idle;
//   filter  - one keystroke in the search field, until idle;
//   new     - one report of a new device, until idle;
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
// ones): otherwise the benchmark says which rows are missing and exits with
// 1 without printing ratios. No datagram is sent: discovery stays off.
//
//   build/bench/bench_list [--short] [N...]

#include "app/main_window.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr int columns = 10;
constexpr int ipv4_column = 2;
constexpr int single_rounds = 3;
constexpr qint64 give_up_ms = 600000;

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
    bool through = false;
    QTimer::singleShot(0, [&through] { through = true; });
    while (!through)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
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

// The reference: the same rows in Qt's own models, given the window's work
// the plain way: a new device appends a row, a listed one has its texts set;
// after new devices the same delayed pass as the window's (sort and filter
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

    reference_table(const QTableView &like, int pass_delay_ms)
    {
        pass.setSingleShot(true);
        pass.setInterval(pass_delay_ms);
        QObject::connect(&pass, &QTimer::timeout, [this] { run_pass(); });
        model.setColumnCount(columns);
        QStringList headers;
        for (int col = 0; col < columns; ++col)
            headers << cam_columns[static_cast<std::size_t>(col)].header;
        model.setHorizontalHeaderLabels(headers);
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        proxy.setFilterKeyColumn(-1);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        view.setModel(&proxy);
        // The window's table settings.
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
        view.setWindowTitle(QStringLiteral("reference"));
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
                auto *item = new QStandardItem(QString::fromStdString(
                    c.field_text(cam_columns[static_cast<std::size_t>(col)].field)));
                item->setEditable(false);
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

    void post(const camera &c)
    {
        QMetaObject::invokeMethod(
            &model, [this, c] { report(c); }, Qt::QueuedConnection);
    }

    QSet<QString> keys() const { return shown_keys(proxy, Qt::DisplayRole, 1); }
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
};

struct figure {
    const char *name;
    double list_ms;
    double reference_ms;
};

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

std::vector<figure> run(int n)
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

    // From here on both passes run without their delay.
    list.pass->setInterval(0);
    ref.pass.setInterval(0);

    // Sort by the address column: one click on its header, the indicator
    // flipping each round.
    const auto sort_list = [&](int) {
        clock.restart();
        click_header(list.view, ipv4_column);
        settle(list.view, [&] { return list.idle(); });
        return ms_since(clock);
    };
    const auto sort_ref = [&](int) {
        clock.restart();
        click_header(&ref.view, ipv4_column);
        settle(&ref.view, [] { return true; });
        return ms_since(clock);
    };
    const auto nothing = [](int) {};
    out.push_back({"sort", best_of(single_rounds, nothing, sort_list),
                   best_of(single_rounds, nothing, sort_ref)});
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
    ref.selected =
        ref.view.currentIndex().sibling(ref.view.currentIndex().row(), 1).data().toString();
    settle(list.view, [&] { return list.idle(); });
    settle(&ref.view, [] { return true; });

    // One new device.
    const auto new_list = [&](int round) {
        const camera c = device(n + round);
        expected.insert(key_of(c));
        clock.restart();
        list.post(c);
        settle(list.view, [&] { return list.model->rowCount() == n + round + 1 && list.idle(); });
        return ms_since(clock);
    };
    const auto new_ref = [&](int round) {
        clock.restart();
        ref.post(device(n + round));
        settle(&ref.view, [&] { return ref.model.rowCount() == n + round + 1 && ref.idle(); });
        return ms_since(clock);
    };
    const double new_list_ms = best_of(single_rounds, nothing, new_list);
    const double new_ref_ms = best_of(single_rounds, nothing, new_ref);
    same_rows("new device", list.keys(), ref.keys(), expected);
    out.push_back({"new", new_list_ms, new_ref_ms});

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
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--short")
            counts = {100, 300};
        else
            counts.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (counts.empty())
        counts = {300, 1000, 5000};

    std::printf("device table: the main window (JornModel + CamFilter) against "
                "QStandardItemModel + QSortFilterProxyModel, %d columns, offscreen\n",
                columns);
    std::printf("%7s  %-8s %12s %14s %7s\n", "devices", "step", "window ms", "reference ms",
                "ratio");
    for (const int n : counts) {
        const std::vector<figure> figures = run(n);
        for (const figure &f : figures)
            std::printf("%7d  %-8s %12.1f %14.1f %7.2f\n", n, f.name, f.list_ms, f.reference_ms,
                        f.list_ms / f.reference_ms);
        std::printf("%7d  checked: both tables held the same %d rows after the burst and the "
                    "sort, the same %d after the keystroke, %d after the new devices, and the "
                    "moved rows their new address; the same %d after the hand-over\n",
                    n, n, filtered_rows, n + single_rounds, n);
        std::fflush(stdout);
    }
    return 0;
}
