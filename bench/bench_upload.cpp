// Firmware upload throughput of the device agent client against the fake
// device on loopback, with `curl -T` of the same file to the same device as
// the reference.
//
// Run it inside a private network namespace (it binds 127.0.0.2:8080):
//     tests/netns-run build/bench/bench_upload [MiB]
//
// The fake device runs in a child process, so that the peak memory reported
// for the client is the client's own. Each upload is checked byte for byte
// (the device answers the MD5 and size it received). The upload must stream:
// the peak memory of a 64 MiB upload may not exceed that of an 8 MiB one by
// more than a few MiB, or the benchmark fails.

#include "bench_password.h"
#include "device/camera.h"
#include "device/imirvo.h"
#include "support/fake_device.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace
{

const char *const device_ip = "127.0.0.2";
const QByteArray password_text = bench_password();
const char *const password = password_text.constData();
const int runs = 3;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Peak resident memory of this process since the last reset, in KiB.
long peak_rss_kib()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// Sets the peak back to the current resident size (Linux 4.0 and later).
void reset_peak_rss()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The fake device in a child process. It answers every upload with
// {"status":"<md5>:<size>"} of what it received, and stops when the parent
// closes the pipe.
pid_t start_device_process(int &control_fd)
{
    int ready[2], control[2];
    if (pipe(ready) != 0 || pipe(control) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        close(control[0]);
        control_fd = control[1];
        char c = 0;
        const bool ok = pid > 0 && read(ready[0], &c, 1) == 1 && c == '1';
        close(ready[0]);
        if (!ok && pid > 0) {
            close(control_fd);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }

    close(ready[0]);
    close(control[1]);
    int argc = 1;
    char name[] = "fake-device";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    FakeDevice device(QHostAddress(device_ip), FakeDevice::Agent, password);
    device.server(FakeDevice::Agent).set_body_keep_limit(64 * 1024);
    device.set_handler(FakeDevice::Agent, "PUT", "/system/update", [](const FakeRequest &r) {
        return FakeReply::json("{\"status\":\"" + r.body_md5 + ':' +
                               QByteArray::number(r.body_size) + "\"}");
    });
    const bool started = device.start();
    if (!started)
        std::fprintf(stderr,
                     "bench_upload: cannot bind %s:8080 (%s); run it under tests/netns-run\n",
                     device_ip, qPrintable(device.error_string()));
    const char c = started ? '1' : '0';
    if (write(ready[1], &c, 1) != 1 || !started)
        _exit(1);
    char buffer[16];
    while (read(control[0], buffer, sizeof buffer) > 0) {
    }
    device.stop();
    _exit(0);
}

bool write_file(const QString &name, qint64 size, QByteArray &md5)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    std::vector<quint32> block(256 * 1024);
    quint32 x = 2463534242u;
    for (qint64 left = size; left > 0;) {
        for (quint32 &v : block) { // xorshift: incompressible, reproducible
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = x;
        }
        const qint64 n = std::min<qint64>(left, qint64(block.size() * sizeof(quint32)));
        const char *data = reinterpret_cast<const char *>(block.data());
        if (f.write(data, n) != n)
            return false;
        hash.addData(data, int(n));
        left -= n;
    }
    md5 = hash.result().toHex();
    return true;
}

struct run_result {
    bool ok = false;
    double seconds = 0;
    long peak_kib = 0;
};

run_result upload_with_client(const QString &file, const QByteArray &expected)
{
    camera cam;
    cam.addr.ip = device_ip;
    cam.password = password;
    reset_peak_rss();
    const auto start = clock_type::now();
    const bool ok = imirvo::upgrade(cam, file.toStdWString());
    run_result r;
    r.seconds = seconds_since(start);
    r.peak_kib = peak_rss_kib();
    r.ok = ok && cam.agent_status.code == 200 && cam.agent_status.text == expected.toStdString();
    if (!r.ok)
        std::fprintf(stderr, "client upload failed: code %d, text [%s]\n", cam.agent_status.code,
                     cam.agent_status.text.c_str());
    return r;
}

run_result upload_with_curl_tool(const QString &file, const QString &config, const QString &out,
                                 const QByteArray &expected)
{
    const std::string url = std::string("http://") + device_ip + ":8080/api/v2/system/update";
    const std::string file_arg = QFile::encodeName(file).toStdString();
    const std::string config_arg = QFile::encodeName(config).toStdString();
    const std::string out_arg = QFile::encodeName(out).toStdString();
    std::vector<std::string> args = {
        "curl",   "--silent", "--show-error", "--anyauth", "--config", config_arg, "--upload-file",
        file_arg, "--output", out_arg,        "--noproxy", "*",        url};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    run_result r;
    const auto start = clock_type::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "curl: cannot start the curl tool\n");
        return r;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = seconds_since(start);
    r.peak_kib = usage.ru_maxrss;
    QFile reply(out);
    const QByteArray body = reply.open(QIODevice::ReadOnly) ? reply.readAll() : QByteArray();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           body == "{\"status\":\"" + expected + "\"}";
    if (!r.ok)
        std::fprintf(stderr, "curl -T failed: status %d, reply [%s]\n", status, body.constData());
    return r;
}

run_result best_of(const std::vector<run_result> &all)
{
    run_result best;
    best.ok = !all.empty();
    best.seconds = 1e30;
    for (const run_result &r : all) {
        best.ok = best.ok && r.ok;
        best.seconds = std::min(best.seconds, r.seconds);
        best.peak_kib = std::max(best.peak_kib, r.peak_kib);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 64;
    if (mib < 8) {
        std::fprintf(stderr, "usage: bench_upload [MiB >= 8]\n");
        return 2;
    }

    // Before any thread exists: the fake device gets a process of its own.
    int control_fd = -1;
    const pid_t device_pid = start_device_process(control_fd);
    if (device_pid < 0)
        return 1;

    int rc = 1;
    {
        QTemporaryDir dir;
        if (!dir.isValid() || !QDir::setCurrent(dir.path()))
            return 1;
        for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        curl_global_init(CURL_GLOBAL_DEFAULT);

        const QString small = dir.filePath("firmware-8.bin");
        const QString large = dir.filePath("firmware-big.bin");
        const QString config = dir.filePath("curl.conf");
        QByteArray small_md5, large_md5;
        if (!write_file(small, 8 << 20, small_md5) || !write_file(large, mib << 20, large_md5))
            return 1;
        {
            QFile f(config); // the password stays off the command line
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            f.write(QByteArray("user = \"admin:") + password + "\"\n");
        }
        const QByteArray small_expected = small_md5 + ':' + QByteArray::number(8 << 20);
        const QByteArray large_expected = large_md5 + ':' + QByteArray::number(mib << 20);

        upload_with_client(small, small_expected); // warm-up: libcurl, page cache
        const run_result small_run = upload_with_client(small, small_expected);
        std::vector<run_result> ours, theirs;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(upload_with_client(large, large_expected));
            theirs.push_back(
                upload_with_curl_tool(large, config, dir.filePath("reply.json"), large_expected));
        }
        const run_result a = best_of(ours);
        const run_result b = best_of(theirs);

        const double size_mib = double(mib);
        const double ours_rate = size_mib / a.seconds;
        const double curl_rate = size_mib / b.seconds;
        const long growth_kib = a.peak_kib - small_run.peak_kib;
        std::printf("bench_upload: %lld MiB firmware upload to the fake device at %s:8080 "
                    "(Digest, loopback), best of %d\n",
                    static_cast<long long>(mib), device_ip, runs);
        std::printf("  imirvo::upgrade  %7.3f s  %8.1f MiB/s  peak RSS %6.1f MiB "
                    "(8 MiB upload: %.1f MiB, growth %+.1f MiB)\n",
                    a.seconds, ours_rate, a.peak_kib / 1024.0, small_run.peak_kib / 1024.0,
                    growth_kib / 1024.0);
        if (b.ok)
            std::printf("  curl -T          %7.3f s  %8.1f MiB/s  peak RSS %6.1f MiB\n", b.seconds,
                        curl_rate, b.peak_kib / 1024.0);
        std::printf("  ratio imirvo / curl -T (throughput): %.2f\n",
                    b.ok ? ours_rate / curl_rate : 0.0);

        const bool streams = growth_kib < 4 * 1024;
        if (!streams)
            std::printf("  FAIL: memory grows with the file size\n");
        rc = a.ok && small_run.ok && b.ok && streams ? 0 : 1;
        curl_global_cleanup();
        QDir::setCurrent(QDir::tempPath());
    }

    close(control_fd);
    waitpid(device_pid, nullptr, 0);
    return rc;
}
