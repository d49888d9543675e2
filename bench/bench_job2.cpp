// The background reader's parallel read of many responsive devices.
//
// 200 agent devices on distinct loopback addresses (one simulated agent with
// a listening socket per address, as so many devices have, telling them apart
// by the address each request came to) are queued on ThreadJob2 at once.
// Printed: the wall time until all 200 are reported, its ratio to one
// detectTimeout, and its ratio to reading the same devices one after another
// with camera::refresh.
//
// Every round of both kinds must read every device with the serial and the
// address it reports; otherwise the benchmark says what was missing and exits
// with 1, without a ratio.
//
// Binds port 8080 on 127.0.1.x: run it inside a private network namespace,
//     tests/netns-run build/bench/bench_job2 [devices] [rounds]
//     tests/netns-run build/bench/bench_job2 --short      (what CI runs)

#include "bench_password.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/thread_job2.h"

#include "support/agent_documents.h"
#include "support/fake_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

const QByteArray password = bench_password();

QString address_of(int i)
{
    // 127.0.1.1 ... 127.0.1.254, then 127.0.2.x: all of 127/8 is local.
    return QStringLiteral("127.0.%1.%2").arg(1 + i / 254).arg(1 + i % 254);
}

QByteArray serial_for(const QHostAddress &local)
{
    return "IM" + QByteArray::number(local.toIPv4Address() & 0xffffff);
}

QByteArray info_for(const QHostAddress &local)
{
    return agent_doc::device_info_for(serial_for(local), "V2.7.1");
}

QByteArray lan_for(const QHostAddress &local)
{
    agent_doc::lan n;
    n.ip = local.toString().toLatin1();
    n.mtu = -1;
    return agent_doc::network(n);
}

int index_of(const std::string &ip)
{
    const QList<QByteArray> parts = QByteArray::fromStdString(ip).split('.');
    if (parts.size() != 4)
        return -1;
    return (parts[2].toInt() - 1) * 254 + parts[3].toInt() - 1;
}

// The device as the list holds it: under the serial its address answers with.
camera record_for(int i)
{
    camera c;
    c.serial = serial_for(QHostAddress(address_of(i))).toStdString();
    c.addr.ip = address_of(i).toStdString();
    c.flags = camera::flag_identity;
    c.password = password.toStdString();
    return c;
}

// The device was read as the simulated device at its address describes itself.
bool read_right(const camera &c, int i)
{
    const QHostAddress address(address_of(i));
    return c.serial == serial_for(address).toStdString() &&
           c.net.ip == address.toString().toStdString();
}

bool only_loopback()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (!(i.flags() & QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

// Wall time of one parallel read of `count` devices, -1 when one failed.
qint64 parallel_round(int count)
{
    ThreadJob2 reader;
    int done = 0;
    int found = 0;
    QEventLoop loop;
    QObject receiver;
    std::vector<bool> seen(count, false);
    QObject::connect(&reader, &ThreadJob2::job2_finished, &receiver, [&](const job2_t &job) {
        ++done;
        const int i = index_of(job.cam.addr.ip);
        if (job.found && i >= 0 && i < count && !seen[i] && read_right(job.cam, i)) {
            seen[i] = true;
            ++found;
        }
        if (done == count)
            loop.quit();
    });
    reader.start();

    std::vector<job2_t> jobs;
    jobs.reserve(count);
    for (int i = 0; i < count; ++i)
        jobs.emplace_back(job2_t::kind_normal, record_for(i));

    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    for (const job2_t &job : jobs)
        reader.add_job(job);
    loop.exec();
    const qint64 elapsed = timer.elapsed();

    reader.stop();
    reader.wait();
    std::printf("  ThreadJob2: %d reported, found %d of %d devices\n", done, found, count);
    return done == count && found == count ? elapsed : -1;
}

// Wall time of reading `count` devices one after another, -1 on a failure.
qint64 sequential_round(int count)
{
    std::vector<camera> cams;
    cams.reserve(count);
    for (int i = 0; i < count; ++i)
        cams.push_back(record_for(i));
    QElapsedTimer timer;
    timer.start();
    int ok = 0;
    for (int i = 0; i < count; ++i)
        ok += cams[i].refresh(false) && read_right(cams[i], i) ? 1 : 0;
    const qint64 elapsed = timer.elapsed();
    std::printf("  camera::refresh: found %d of %d devices\n", ok, count);
    return ok == count ? elapsed : -1;
}

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool short_run = args.size() > 1 && args[1] == "--short";
    int count = 200;
    int rounds = 5;
    if (short_run) {
        count = 60;
        rounds = 1;
    } else {
        if (args.size() > 1)
            count = std::max(1, args[1].toInt());
        if (args.size() > 2)
            rounds = std::max(1, args[2].toInt());
    }

    if (!only_loopback()) {
        std::fprintf(stderr, "bench_job2: run inside a private network namespace "
                             "(tests/netns-run)\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 2;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    FakeHttpServer agent;
    agent.set_auth(FakeAuth::Digest, password);
    agent.route("GET", "/api/v2/device/info",
                [](const FakeRequest &r) { return FakeReply::json(info_for(r.local_address)); });
    agent.route("GET", "/api/v2/system/network/lan",
                [](const FakeRequest &r) { return FakeReply::json(lan_for(r.local_address)); });
    // One listening socket per device: a single one's accept queue does not
    // hold a burst of hundreds of connects, and the dropped ones would be
    // retried a second later, measuring the kernel's back-off.
    QList<QHostAddress> addresses;
    for (int i = 0; i < count; ++i)
        addresses << QHostAddress(address_of(i));
    if (!agent.listen(addresses, 8080)) {
        std::fprintf(stderr, "bench_job2: %s\n", qPrintable(agent.error_string()));
        return 2;
    }

    const int timeout = app_settings.detectTimeout;
    std::printf("bench_job2: %d agent devices, Digest authentication, detectTimeout %d ms, "
                "%d rounds\n",
                count, timeout, rounds);

    std::vector<qint64> parallel;
    std::vector<qint64> sequential;
    for (int r = 0; r < rounds; ++r) {
        const qint64 p = parallel_round(count);
        const qint64 s = sequential_round(count);
        if (p < 0 || s < 0) {
            std::printf("FAIL: round %d did not read every device\n", r + 1);
            return 1;
        }
        std::printf("round %d: ThreadJob2 %lld ms, camera::refresh one by one %lld ms\n", r + 1,
                    static_cast<long long>(p), static_cast<long long>(s));
        parallel.push_back(p);
        sequential.push_back(s);
    }
    const qint64 p = median(parallel);
    const qint64 s = median(sequential);
    std::printf("median: ThreadJob2 %lld ms for %d devices\n", static_cast<long long>(p), count);
    std::printf("ratio to one detectTimeout (%d ms): %.3f\n", timeout, double(p) / timeout);
    std::printf("ratio to camera::refresh one by one (%lld ms): %.3f\n", static_cast<long long>(s),
                s > 0 ? double(p) / double(s) : 0.0);
    curl_global_cleanup();
    return 0;
}
