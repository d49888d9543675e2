// Benchmark of the address-range scan: 1025 loopback addresses with agent
// devices, ISAPI cameras and closed ports (and, in a second run, addresses
// that take the connection and never answer), served by simulated devices
// in a child process. Prints the scan's wall time, transfers per second,
// CPU time and peak memory, the same figures for the same request set done
// by the curl tool with --parallel, and the ratio scan / curl.
//
// Binds the fixed device ports on 127.x addresses: run it inside a private
// network namespace, bench/scan does that (tests/netns-run).

#include "bench_password.h"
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace
{

const QByteArray password = bench_password();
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

double cpu_ms(const rusage &u)
{
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// A "kB" field of a process's status file; 0 when it cannot be read.
long status_kb(const QString &path, const char *field)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field)))
                .trimmed()
                .split(' ')
                .first()
                .toLong();
    }
    return 0;
}

figures run_scan(const layout &l, int timeout_ms)
{
    app_settings.timeout = timeout_ms;
    std::atomic<int> reports{0};
    ThreadSearch scan(first_address, first_address + range_size - 1, QString::fromLatin1(password));
    QObject::connect(&scan, &ThreadSearch::progress, [&reports](int) { ++reports; });

    // Peak memory of this run alone: the high-water mark starts again here.
    {
        QFile refs("/proc/self/clear_refs");
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
    }
    const long base_kb = status_kb("/proc/self/status", "VmRSS:");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    scan.start();
    scan.wait();
    figures f;
    f.wall_ms = timer.nsecsElapsed() / 1e6;
    getrusage(RUSAGE_SELF, &after);
    f.cpu_ms = cpu_ms(after) - cpu_ms(before);
    f.peak_kb = status_kb("/proc/self/status", "VmHWM:");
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
    f.note = QStringLiteral("found %1 agent + %2 ISAPI devices, %3 wrong")
                 .arg(agents)
                 .arg(isapis)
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
    std::vector<std::string> args = {
        "curl",       "--silent", "--parallel", "--parallel-max", "1024",   "--parallel-immediate",
        "--anyauth",  "--proto",  "=http",      "--max-time",     max_time, "--config",
        "curl.config"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    // The child's peak comes from its status file while it runs: the
    // figure wait4 reports starts from the size of this process, whose
    // memory the spawned child shared until it ran curl.
    const QString status_path = QStringLiteral("/proc/%1/status").arg(pid);
    long peak_kb = 0;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return false;
        peak_kb = std::max(peak_kb, status_kb(status_path, "VmHWM:"));
        usleep(2000);
    }
    f.wall_ms += timer.nsecsElapsed() / 1e6;
    f.cpu_ms += cpu_ms(usage);
    f.peak_kb = std::max(f.peak_kb, peak_kb);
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
    std::printf("  %-26s %s%s\n", "", qPrintable(scan.note), scan.ok ? "" : "  <-- WRONG");
    std::printf("  %-26s %.2f time-outs\n", "", scan.wall_ms / timeout_ms);
    if (!with_curl)
        return scan.ok ? 0 : 1;

    figures batch;
    if (!run_curl(request_urls(l, 0), timeout_ms, batch)) {
        std::printf("  curl cannot be run: no reference\n");
        return scan.ok ? 0 : 1;
    }
    take_stats(devices, batch);
    print_row("curl --parallel, one batch", batch);

    figures rounds;
    for (int round = 1; round <= 3; ++round)
        run_curl(request_urls(l, round), timeout_ms, rounds);
    take_stats(devices, rounds);
    print_row("curl --parallel, 3 rounds", rounds);

    std::printf("  ratio scan / curl (wall time): %.2f against one batch, %.2f against 3 rounds\n",
                scan.wall_ms / batch.wall_ms, scan.wall_ms / rounds.wall_ms);
    std::printf("  ratio scan / curl (CPU time):  %.2f against one batch\n",
                scan.cpu_ms / batch.cpu_ms);
    return scan.ok ? 0 : 1;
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
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--timeout" && i + 1 < args.size())
            timeout = args[++i].toInt();
        else if (args[i] == "--silent-timeout" && i + 1 < args.size())
            silent_timeout = args[++i].toInt();
        else if (args[i] == "--shards" && i + 1 < args.size())
            shards = args[++i].toInt();
        else if (args[i] == "--no-curl")
            with_curl = false;
        else {
            std::fprintf(stderr,
                         "usage: bench_scan [--timeout ms] [--silent-timeout ms] [--shards n] "
                         "[--no-curl]\n");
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
    failed += run_case("All answer", {300, 300, 0}, timeout, shards, with_curl);
    failed += run_case("A share never answers", {300, 300, 200}, silent_timeout, shards, with_curl);
    curl_global_cleanup();
    return failed ? 1 : 0;
}
