// Benchmark of the address-range scan: 1025 loopback addresses with agent
// devices, ISAPI cameras and closed ports (and, in a second run, addresses
// that take the connection and never answer), served by simulated devices
// in a child process. Prints the scan's wall time, transfers per second,
// CPU time and peak memory, the same figures for the same request set done
// by the curl tool with --parallel, and the ratio scan / curl.
//
// Both sides are checked first: the scan must find every simulated device
// with its protocol (and nothing else), and curl must get every device's
// answers through authentication. When either did not do its work the
// benchmark says what was missing and exits with 1, without a ratio.
// --short runs a smaller layout with a shorter time-out (what CI runs).
//
// Binds the fixed device ports on 127.x addresses: run it inside a private
// network namespace, bench/scan does that (tests/netns-run).

#include "bench_password.h"
#include "bench_process.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/thread_search.h"
#include "platform/fd_limit.h"

#include "scan_devices.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{

// Made by the parent and handed to the devices' child on its standard input:
// a fresh password in each process would leave every request challenged.
QByteArray password;
constexpr std::uint32_t first_address = 0x7F020000; // 127.2.0.0
constexpr int range_size = 1025;

enum Kind { Agent, Isapi, Silent, Closed };

struct layout {
    int agents;
    int isapis;
    int silent;
};

// The kind of every address of the range, shuffled with a fixed seed so that
// both processes (and every run) agree.
std::vector<Kind> kinds_of(const layout &l)
{
    std::vector<Kind> kinds;
    kinds.insert(kinds.end(), l.agents, Agent);
    kinds.insert(kinds.end(), l.isapis, Isapi);
    kinds.insert(kinds.end(), l.silent, Silent);
    kinds.resize(range_size, Closed);
    std::mt19937 random(20240611);
    std::shuffle(kinds.begin(), kinds.end(), random);
    return kinds;
}

QString ip_text(std::uint32_t a)
{
    return QHostAddress(a).toString();
}

// ---- The simulated devices (child process) ----

int serve(const layout &l, int shards)
{
    std::string first;
    if (!std::getline(std::cin, first) || first.empty()) {
        std::fprintf(stderr, "bench_scan: the devices got no password\n");
        return 1;
    }
    password = QByteArray::fromStdString(first);
    platform::raise_fd_limit();
    QList<QHostAddress> agents, isapis, silent;
    const std::vector<Kind> kinds = kinds_of(l);
    for (int i = 0; i < range_size; ++i) {
        const QHostAddress a(first_address + static_cast<std::uint32_t>(i));
        if (kinds[i] == Agent)
            agents << a;
        else if (kinds[i] == Isapi)
            isapis << a;
        else if (kinds[i] == Silent)
            silent << a;
    }
    DeviceFarm farm(password, shards);
    if (!farm.start(agents, isapis, silent)) {
        std::fprintf(stderr, "bench_scan: cannot start the devices: %s\n",
                     qPrintable(farm.error_string()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // "stats" prints and clears the request counts; end of input ends.
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stats") {
            std::printf("%d %d %d\n", farm.answered(false), farm.answered(true),
                        farm.requests_total());
            std::fflush(stdout);
            farm.clear_requests();
        }
    }
    return 0;
}

class Devices
{
  public:
    bool start(const layout &l, int shards)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(),
                       {"--serve", QString::number(l.agents), QString::number(l.isapis),
                        QString::number(l.silent), QString::number(shards)});
        process_.write(password + '\n');
        return read_line(20000) == "ready";
    }
    // Authenticated agent and ISAPI requests and all requests (challenges
    // included) since the last call.
    bool stats(int &agent, int &isapi, int &total)
    {
        process_.write("stats\n");
        const QList<QByteArray> f = read_line(10000).split(' ');
        if (f.size() != 3)
            return false;
        agent = f[0].toInt();
        isapi = f[1].toInt();
        total = f[2].toInt();
        return true;
    }
    ~Devices()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(2000);
    }

  private:
    QByteArray read_line(int timeout_ms)
    {
        QElapsedTimer t;
        t.start();
        while (!process_.canReadLine()) {
            if (t.elapsed() > timeout_ms || process_.state() == QProcess::NotRunning)
                return QByteArray();
            process_.waitForReadyRead(100);
        }
        return process_.readLine().trimmed();
    }

    QProcess process_;
};

// ---- Measurements ----

struct figures {
    double wall_ms = 0;
    double cpu_ms = 0;
    long peak_kb = 0;
    long base_kb = 0; // resident before the run (the scan's own process)
    int transfers = 0;
    int agent_requests = 0;
    int isapi_requests = 0;
    int http_requests = 0;
    bool ok = true;
    QString note;
};

figures run_scan(const layout &l, int timeout_ms)
{
    app_settings.timeout = timeout_ms;
    std::atomic<int> reports{0};
    ThreadSearch scan(first_address, first_address + range_size - 1, QString::fromLatin1(password));
    QObject::connect(&scan, &ThreadSearch::progress, [&reports](int) { ++reports; });

    // Peak memory of this run alone: the high-water mark starts again here.
    bench::reset_own_peak();
    const long base_kb = bench::status_kb("/proc/self/status", "VmRSS:");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    scan.start();
    scan.wait();
    figures f;
    f.wall_ms = timer.nsecsElapsed() / 1e6;
    getrusage(RUSAGE_SELF, &after);
    f.cpu_ms = bench::cpu_ms(after) - bench::cpu_ms(before);
    f.peak_kb = bench::own_peak_kb();
    f.base_kb = base_kb;
    f.transfers = reports.load() - 1; // one report per finished transfer, then run's 100

    // Every simulated device found with its protocol and source.
    const std::vector<Kind> kinds = kinds_of(l);
    int agents = 0, isapis = 0, wrong = 0;
    for (int i = 0; i < range_size; ++i) {
        const QString key = ip_text(first_address + static_cast<std::uint32_t>(i));
        const auto it = scan.cameras.constFind(key);
        const bool expected = kinds[i] == Agent || kinds[i] == Isapi;
        if (it == scan.cameras.constEnd()) {
            wrong += expected ? 1 : 0;
            continue;
        }
        const int proto = kinds[i] == Agent ? camera::proto_agent : camera::proto_isapi;
        if (!expected || it->proto != proto || it->src != camera::src_scan)
            ++wrong;
        else
            (kinds[i] == Agent ? agents : isapis)++;
    }
    f.ok = wrong == 0 && agents == l.agents && isapis == l.isapis;
    f.note = QStringLiteral("found %1 of %2 agent devices and %3 of %4 ISAPI cameras, %5 wrong")
                 .arg(agents)
                 .arg(l.agents)
                 .arg(isapis)
                 .arg(l.isapis)
                 .arg(wrong);
    return f;
}

// The scan's requests per address: agent devices two on the agent's port;
// ISAPI cameras the agent's device information, then two on port 80; the
// others the two device informations. `round` 0 gives all of them, 1 to 3
// only the requests of that step (what a script would do in turn).
QStringList request_urls(const layout &l, int round)
{
    const QString agent_info = QStringLiteral("http://%1:8080/api/v2/device/info");
    const QString agent_lan = QStringLiteral("http://%1:8080/api/v2/system/network/lan");
    const QString isapi_info = QStringLiteral("http://%1:80/ISAPI/System/deviceInfo");
    const QString isapi_net = QStringLiteral("http://%1:80/ISAPI/System/Network/interfaces");
    const std::vector<Kind> kinds = kinds_of(l);
    QStringList urls;
    for (int i = 0; i < range_size; ++i) {
        const QString ip = ip_text(first_address + static_cast<std::uint32_t>(i));
        std::vector<QString> steps = {agent_info.arg(ip)};
        if (kinds[i] == Agent) {
            steps.push_back(agent_lan.arg(ip));
        } else {
            steps.push_back(isapi_info.arg(ip));
            if (kinds[i] == Isapi)
                steps.push_back(isapi_net.arg(ip));
        }
        for (std::size_t s = 0; s < steps.size(); ++s) {
            if (round == 0 || static_cast<int>(s) + 1 == round)
                urls << steps[s];
        }
    }
    return urls;
}

// One run of the curl tool over `urls`; false when it cannot be started.
bool run_curl(const QStringList &urls, int timeout_ms, figures &f)
{
    QFile config("curl.config");
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&config);
    out << "user = \"admin:" << password << "\"\n";
    for (const QString &url : urls)
        out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    out.flush();
    config.close();

    const std::string max_time = QString::number(timeout_ms / 1000.0, 'f', 3).toStdString();
    const bench::child_figures c = bench::run_child(
        {"curl", "--silent", "--parallel", "--parallel-max", "1024", "--parallel-immediate",
         "--anyauth", "--proto", "=http", "--max-time", max_time, "--config", "curl.config"},
        true);
    if (!c.started)
        return false;
    f.wall_ms += c.wall_ms;
    f.cpu_ms += c.cpu_ms;
    f.peak_kb = std::max(f.peak_kb, c.peak_kb);
    f.transfers += urls.size();
    return true;
}

void take_stats(Devices &devices, figures &f)
{
    int agent = 0, isapi = 0, total = 0;
    if (devices.stats(agent, isapi, total)) {
        f.agent_requests = agent;
        f.isapi_requests = isapi;
        f.http_requests = total;
    }
}

void print_row(const char *name, const figures &f)
{
    std::printf("  %-26s %9.0f ms %7d transfers %8.0f /s %6d HTTP req (%d agent, %d ISAPI ok) "
                "%7.0f ms CPU %7.1f MB peak",
                name, f.wall_ms, f.transfers, f.transfers / (f.wall_ms / 1000.0), f.http_requests,
                f.agent_requests, f.isapi_requests, f.cpu_ms, f.peak_kb / 1024.0);
    if (f.base_kb > 0)
        std::printf(" (%.1f MB before)", f.base_kb / 1024.0);
    std::printf("\n");
}

// Only a loopback interface is visible (/proc/self/net follows the network
// namespace; /sys/class/net follows the mount).
bool in_private_namespace()
{
    QFile dev("/proc/self/net/dev");
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    QStringList links;
    for (const QByteArray &line : dev.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            links << QString::fromLatin1(line.left(colon).trimmed());
    }
    return links == QStringList({"lo"});
}

int run_case(const char *title, const layout &l, int timeout_ms, int shards, bool with_curl)
{
    std::printf("\n%s: %d addresses, %d agent devices, %d ISAPI cameras, %d silent, %d closed; "
                "time-out %d ms\n",
                title, range_size, l.agents, l.isapis, l.silent,
                range_size - l.agents - l.isapis - l.silent, timeout_ms);
    Devices devices;
    if (!devices.start(l, shards)) {
        std::fprintf(stderr, "bench_scan: the simulated devices did not start\n");
        return 1;
    }

    figures scan = run_scan(l, timeout_ms);
    take_stats(devices, scan);
    print_row("ThreadSearch", scan);
    std::printf("  %-26s %s\n", "", qPrintable(scan.note));
    if (!scan.ok) {
        std::printf("  FAIL: the scan did not find every device as it is\n");
        return 1;
    }
    std::printf("  %-26s %.2f time-outs\n", "", scan.wall_ms / timeout_ms);
    if (!with_curl)
        return 0;

    figures batch;
    if (!run_curl(request_urls(l, 0), timeout_ms, batch)) {
        std::printf("  FAIL: curl cannot be run, no reference\n");
        return 1;
    }
    take_stats(devices, batch);
    print_row("curl --parallel, one batch", batch);

    figures rounds;
    for (int round = 1; round <= 3; ++round) {
        if (!run_curl(request_urls(l, round), timeout_ms, rounds)) {
            std::printf("  FAIL: curl cannot be run, no reference\n");
            return 1;
        }
    }
    take_stats(devices, rounds);
    print_row("curl --parallel, 3 rounds", rounds);

    // Every device answers two authenticated requests on its own interface,
    // the scan's as well as curl's.
    bool answered = true;
    for (const figures *f : {&batch, &rounds}) {
        std::printf("  curl got %d of %d agent and %d of %d ISAPI answers\n", f->agent_requests,
                    2 * l.agents, f->isapi_requests, 2 * l.isapis);
        answered =
            answered && f->agent_requests == 2 * l.agents && f->isapi_requests == 2 * l.isapis;
    }
    if (!answered) {
        std::printf("  FAIL: the reference did not get every answer\n");
        return 1;
    }

    std::printf("  ratio scan / curl (wall time): %.2f against one batch, %.2f against 3 rounds\n",
                scan.wall_ms / batch.wall_ms, scan.wall_ms / rounds.wall_ms);
    std::printf("  ratio scan / curl (CPU time):  %.2f against one batch\n",
                scan.cpu_ms / batch.cpu_ms);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == "--serve")
        return serve({args[2].toInt(), args[3].toInt(), args[4].toInt()}, args[5].toInt());

    int timeout = 4000;
    int silent_timeout = 2000;
    int shards = 4;
    bool with_curl = true;
    bool short_run = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--timeout" && i + 1 < args.size())
            timeout = args[++i].toInt();
        else if (args[i] == "--silent-timeout" && i + 1 < args.size())
            silent_timeout = args[++i].toInt();
        else if (args[i] == "--shards" && i + 1 < args.size())
            shards = args[++i].toInt();
        else if (args[i] == "--no-curl")
            with_curl = false;
        else if (args[i] == "--short")
            short_run = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_scan [--timeout ms] [--silent-timeout ms] [--shards n] "
                         "[--no-curl] [--short]\n");
            return 2;
        }
    }
    if (!in_private_namespace()) {
        std::fprintf(stderr, "bench_scan: run it inside a private network namespace "
                             "(bench/scan or tests/netns-run)\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;
    platform::raise_fd_limit();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::printf("bench_scan: the scan against the curl tool (%s), simulated devices in a child "
                "process with %d server threads per kind\n",
                curl_version(), shards);

    int failed = 0;
    // The short run keeps the whole range (the closed addresses cost little)
    // with fewer devices and a shorter wait for the silent ones.
    const int devices = short_run ? 40 : 300;
    const int silent = short_run ? 20 : 200;
    if (short_run)
        silent_timeout = std::min(silent_timeout, 1000);
    password = bench_password();
    failed += run_case("All answer", {devices, devices, 0}, timeout, shards, with_curl);
    failed += run_case("A share never answers", {devices, devices, silent}, silent_timeout, shards,
                       with_curl);
    curl_global_cleanup();
    return failed ? 1 : 0;
}
