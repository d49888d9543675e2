// The device list model's cost as the list grows.
//
// For 100, 1000 and 5000 devices (or the counts given on the command line):
//   add    - add_camera() of that many distinct devices into an empty model;
//   merge  - 10 000 further reports of devices already listed (every report
//            merges and refreshes its row);
//   walk   - one repaint-like pass of data() over every row and the visible
//            columns, with the roles a table view's delegate asks for.
// Printed per count: the best wall time of a few rounds, the time per call,
// and the ratio of that time per call to the one of the smallest count, the
// reference (1.0 means the cost per call does not grow with the list).
//
// Rows and their records are found through an index kept beside the ordered
// map, so the cost per call should barely grow with the list; the figures say
// whether it does.
//
// Each round checks its work: every added device listed, the repeated
// reports merged into those rows (no row more, none lost),
// every painted cell answered. Otherwise the benchmark says what was missing
// and exits with 1, without a ratio.
//
//   build/bench/bench_model [rounds] [count...]
//   build/bench/bench_model --short            (what CI runs)

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int repeated_reports = 10000;

// The roles a table view's delegate asks for each visible cell it paints.
const int paint_roles[] = {Qt::DisplayRole,    Qt::FontRole,       Qt::TextAlignmentRole,
                           Qt::ForegroundRole, Qt::CheckStateRole, Qt::DecorationRole,
                           Qt::BackgroundRole};

camera report(int i, int generation)
{
    camera c;
    char serial[40];
    // Spread over the key order, so inserts land all over the list.
    std::snprintf(serial, sizeof serial, "DS-BENCH-%09u",
                  static_cast<unsigned>((i * 2654435761u) % 1000000000u));
    c.serial = serial;
    c.model = "DS-2CD2043G0-I";
    c.vendor = "HikVision";
    c.mac = "44:19:b6:00:00:00";
    c.addr.ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    c.addr.mask = "255.255.0.0";
    c.firmware_version = "V5.5." + std::to_string(generation);
    c.src = camera::src_sadp;
    c.activated = 1;
    c.flags = camera::flag_identity;
    return c;
}

struct figures {
    qint64 add_ns = 0;
    qint64 merge_ns = 0;
    qint64 walk_ns = 0;
    long walk_calls = 0;
    int rows = 0;
};

figures measure(int count)
{
    figures f;
    std::vector<camera> fresh;
    std::vector<camera> repeats;
    fresh.reserve(count);
    for (int i = 0; i < count; ++i)
        fresh.push_back(report(i, 0));
    std::srand(12345);
    repeats.reserve(repeated_reports);
    for (int i = 0; i < repeated_reports; ++i)
        repeats.push_back(report(std::rand() % count, 1 + i % 7));

    JornModel model;
    QElapsedTimer clock;

    clock.start();
    for (const camera &c : fresh)
        model.add_camera(c);
    f.add_ns = clock.nsecsElapsed();
    if (model.rowCount() != count) {
        std::printf("FAIL: listed %d of %d devices\n", model.rowCount(), count);
        std::exit(1);
    }

    clock.restart();
    for (const camera &c : repeats)
        model.add_camera(c);
    f.merge_ns = clock.nsecsElapsed();
    // Every report named a listed device: it merged into that row.
    int merged = 0;
    for (const camera &c : fresh)
        merged += model.find_camera(QString::fromStdString(c.short_key())) ? 1 : 0;
    if (model.rowCount() != count || merged != count) {
        std::printf("FAIL: after the repeated reports %d rows, %d of %d devices listed\n",
                    model.rowCount(), merged, count);
        std::exit(1);
    }

    const int rows = model.rowCount();
    const int columns = model.columnCount();
    long sink = 0;
    clock.restart();
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < columns; ++col) {
            const QModelIndex cell = model.index(r, col);
            for (const int role : paint_roles)
                sink += model.data(cell, role).isValid() ? 1 : 0;
        }
    f.walk_ns = clock.nsecsElapsed();
    f.walk_calls = static_cast<long>(rows) * columns * (sizeof paint_roles / sizeof *paint_roles);
    // Every cell has at least its text or its alignment.
    if (sink < static_cast<long>(rows) * columns) {
        std::printf("FAIL: %ld answers for %ld cells\n", sink, static_cast<long>(rows) * columns);
        std::exit(1);
    }
    f.rows = rows;
    return f;
}

figures best_of(int rounds, int count)
{
    figures best = measure(count);
    for (int i = 1; i < rounds; ++i) {
        const figures f = measure(count);
        best.add_ns = std::min(best.add_ns, f.add_ns);
        best.merge_ns = std::min(best.merge_ns, f.merge_ns);
        best.walk_ns = std::min(best.walk_ns, f.walk_ns);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The model's SADP binding and the log write into the working folder.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    app_settings.UseMonitoring = 0;

    int rounds = 3;
    std::vector<int> counts;
    if (argc > 1 && std::strcmp(argv[1], "--short") == 0) {
        rounds = 1;
        counts = {100, 400};
    } else if (argc > 1)
        rounds = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {100, 1000, 5000};

    std::printf("device list model, best of %d rounds, %d visible columns, %zu roles per cell\n",
                rounds, JornModel().columnCount(), sizeof paint_roles / sizeof *paint_roles);
    std::printf("%7s | %10s %9s %6s | %10s %9s %6s | %10s %9s %6s\n", "devices", "add ms", "us/add",
                "ratio", "merge ms", "us/rep", "ratio", "walk ms", "ns/data", "ratio");

    double ref_add = 0, ref_merge = 0, ref_walk = 0;
    for (const int count : counts) {
        const figures f = best_of(rounds, count);
        const double per_add = f.add_ns / 1000.0 / count;
        const double per_merge = f.merge_ns / 1000.0 / repeated_reports;
        const double per_data = static_cast<double>(f.walk_ns) / f.walk_calls;
        if (ref_add == 0) {
            ref_add = per_add;
            ref_merge = per_merge;
            ref_walk = per_data;
        }
        std::printf("%7d | %10.2f %9.2f %6.1f | %10.2f %9.2f %6.1f | %10.2f %9.1f %6.1f\n", count,
                    f.add_ns / 1e6, per_add, per_add / ref_add, f.merge_ns / 1e6, per_merge,
                    per_merge / ref_merge, f.walk_ns / 1e6, per_data, per_data / ref_walk);
        std::printf(
            "        listed %d of %d devices after %d repeated reports, every cell answered\n",
            f.rows, count, repeated_reports);
    }
    return 0;
}
