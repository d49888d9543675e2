// Firmware upload throughput of the device agent client against a simulated
// device on loopback, with `curl -T` of the same file to the same device as
// the reference.
//
// Run it inside a private network namespace (it binds 127.0.0.2:8080):
//     tests/netns-run build/bench/bench_upload [MiB]
//     tests/netns-run build/bench/bench_upload --short     (what CI runs)
//
// The device is a sink in a child process of its own that costs next to
// nothing: it checks the Digest credentials, takes the body with plain
// reads, compares it with the file it expects and answers
// {"status":"<bytes received>:same"} (or ":differs"). So the figures are
// those of the uploading side, not of the device; the device's CPU time per
// upload is printed to show it. Every figure is that process's own: the
// client's peak memory is reset before each upload, curl's is read from its
// own status file while it runs.
//
// Every upload must arrive whole and unchanged, and the upload must stream:
// the peak memory of the large upload may not exceed that of an 8 MiB one by
// more than a few MiB. Otherwise the benchmark says what failed and exits
// with 1, without a ratio.

#include "bench_password.h"
#include "bench_process.h"
#include "device/camera.h"
#include "device/imirvo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// The sink listens on this loopback address at port 8080, and both uploaders send to it, so the
// process must own the address, as it does in a private network namespace.
const char *const device_ip = "127.0.0.2";
// Set once at static initialisation, before the fork, so the parent and the sink child share this
// one value. The sink builds its expected Digest answer and its nonce from it, and the client and
// the curl config both send it.
const QByteArray password_text = bench_password();
const char *const password = password_text.constData();
// The sink puts this realm in its challenge and also hashes it into HA1 itself, so both uses read
// this one constant.
const char *const realm = "bench-device";

// ---- The sink device (child process, no threads, no Qt) ----

std::string md5_hex(const std::string &text)
{
    // EVP_MAX_MD_SIZE bounds any digest EVP returns; for MD5, `size` comes back as 16, which gives
    // 32 hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase hex digits, high nibble first, the form in which Digest
    // responses are compared.
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A parameter of a Digest Authorization header: name=value or name="value".
std::string digest_param(const std::string &header, const std::string &name)
{
    for (std::size_t at = header.find(name + '='); at != std::string::npos;
         at = header.find(name + '=', at + 1)) {
        // Skips a match inside a longer parameter name. Looking up "nonce" in `cnonce="x",
        // nonce="y"` first finds the one after the 'c' and moves on. Only a match at the start or
        // after a space or comma counts.
        if (at > 0 && header[at - 1] != ' ' && header[at - 1] != ',')
            continue;
        std::size_t begin = at + name.size() + 1;
        // A quoted value runs to the next quote, with no unescaping. An unclosed quote gives an
        // empty result.
        if (begin < header.size() && header[begin] == '"') {
            const std::size_t end = header.find('"', begin + 1);
            return end == std::string::npos ? std::string()
                                            : header.substr(begin + 1, end - begin - 1);
        }
        // An unquoted value, such as nc=00000001 or qop=auth, ends at the next comma, space or
        // line end, or at the end of the header.
        const std::size_t end = header.find_first_of(", \r\n", begin);
        return header.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    // An absent parameter gives an empty string, and that string is then compared or hashed as it
    // is.
    return std::string();
}

// The value of a header line, without case in its name; empty when absent.
std::string header_value(const std::string &head, const char *name)
{
    const std::size_t length = std::strlen(name);
    // Searching starts after the first CRLF, so the request line is never taken for a header.
    std::size_t line = head.find("\r\n");
    // serve_connection keeps the CRLF that ends the last header line, so that line is still found
    // before the loop stops.
    while (line != std::string::npos && line + 2 < head.size()) {
        const std::size_t start = line + 2;
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            break;
        // The colon test keeps "Expect" from matching a header such as "Expected:". The name is
        // compared without case, so "authorization:" matches.
        if (end - start > length && strncasecmp(head.c_str() + start, name, length) == 0 &&
            head[start + length] == ':') {
            std::size_t v = start + length + 1;
            // Spaces after the colon are skipped; trailing spaces stay in the value.
            while (v < end && head[v] == ' ')
                ++v;
            return head.substr(v, end - v);
        }
        line = end;
    }
    return std::string();
}

// send may take only part of the text, so the loop resends the rest. MSG_NOSIGNAL makes a closed
// peer a failed send instead of a SIGPIPE that would end the sink. Returns false on any error or
// zero-byte send.
bool send_all(int fd, const std::string &text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One file the sink expects, mapped read-only in run_sink. Files are keyed by size, so a request's
// Content-Length alone picks the file its body is compared with.
struct expected_file {
    const char *data = nullptr;
    std::size_t size = 0;
};

// Serves one connection until the client closes it (or after a challenge).
void serve_connection(int fd, const std::map<std::size_t, expected_file> &files,
                      const std::string &nonce)
{
    // Holds bytes read past the current head: the start of a body, or a later request.
    std::string pending;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        std::size_t end;
        // Reads until a whole header block is buffered. Gives up when the peer closes or when more
        // than 64 KiB has built up without one.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0 || pending.size() > 64 * 1024)
                return;
            pending.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // `head` keeps the CRLF of its last header line for header_value, and `pending` loses the
        // whole blank line, so only body bytes remain in it.
        const std::string head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);
        // From "PUT /api/v2/system/update HTTP/1.1", this gives method "PUT" and uri
        // "/api/v2/system/update".
        const std::string method = head.substr(0, head.find(' '));
        const std::size_t uri_start = method.size() + 1;
        const std::string uri = head.substr(uri_start, head.find(' ', uri_start) - uri_start);

        const std::string auth = header_value(head, "Authorization");
        const std::string ha1 = md5_hex(std::string("admin:") + realm + ':' + password);
        const std::string ha2 = md5_hex(method + ':' + uri);
        // Checks the username, the nonce, the uri and the response hash
        // MD5(HA1:nonce:nc:cnonce:qop:HA2). nc, cnonce and qop are used as sent, not checked on
        // their own.
        const bool authorised =
            auth.compare(0, 7, "Digest ") == 0 && digest_param(auth, "username") == "admin" &&
            digest_param(auth, "nonce") == nonce && digest_param(auth, "uri") == uri &&
            digest_param(auth, "response") ==
                md5_hex(ha1 + ':' + nonce + ':' + digest_param(auth, "nc") + ':' +
                        digest_param(auth, "cnonce") + ':' + digest_param(auth, "qop") + ':' + ha2);
        // Any request without valid credentials gets a challenge, and the connection closes. A
        // client that lacks the nonce must take this 401 and then connect again.
        if (!authorised) {
            send_all(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" +
                             std::string(realm) + "\", qop=\"auth\", nonce=\"" + nonce +
                             "\", algorithm=MD5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // strtoull gives 0 for a missing or non-numeric Content-Length, and the next test rejects
        // that, so bodies of unstated length are refused.
        const std::size_t size =
            std::strtoull(header_value(head, "Content-Length").c_str(), nullptr, 10);
        if (method != "PUT" || uri != "/api/v2/system/update" || size == 0) {
            send_all(fd,
                     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // Sends 100 Continue only when asked for it, so a client that holds its body back for it
        // goes on.
        if (strcasecmp(header_value(head, "Expect").c_str(), "100-continue") == 0 &&
            !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;

        // A body whose size matches no mapped file is still read to its end, but it is reported as
        // differs.
        const auto it = files.find(size);
        bool same = it != files.end();
        std::size_t received = 0;
        // Uses at most the bytes still owed and compares them with the mapped file at the same
        // offset. After the first mismatch it stops comparing. It returns the count used, so any
        // extra bytes stay in `pending`.
        auto take = [&](const char *data, std::size_t n) {
            n = std::min(n, size - received);
            if (same)
                same = std::memcmp(it->second.data + received, data, n) == 0;
            received += n;
            return n;
        };
        // Body bytes that arrived with the head go first. With 1000 of them in `pending`, all 1000
        // are taken and `pending` ends up empty.
        pending.erase(0, take(pending.data(), pending.size()));
        while (received < size) {
            // Asks for no more than the bytes owed, so bytes of a next request are never read into
            // this body.
            const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), size - received), 0);
            if (n <= 0)
                return;
            take(buffer.data(), static_cast<std::size_t>(n));
        }
        // For a matching 24 MiB file the body is {"status":"25165824:same"}, the same text that
        // expected_reply and upload_with_curl_tool build.
        const std::string body =
            "{\"status\":\"" + std::to_string(received) + (same ? ":same" : ":differs") + "\"}";
        // The connection stays open after the 200, so the loop goes on to read a next request on
        // it.
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body))
            return;
    }
}

// Runs in the forked child until the pipe signals. It leaves only through _exit, so no destructors
// or exit handlers from the copied parent state run here.
[[noreturn]] void run_sink(int listener, int control, const std::vector<QString> &paths,
                           const std::string &nonce)
{
    std::map<std::size_t, expected_file> files;
    for (const QString &path : paths) {
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
        struct stat st {
        };
        if (fd < 0 || fstat(fd, &st) != 0)
            _exit(1);
        // Each file is mapped privately and read-only. The descriptor can be closed at once, and
        // the mapping stays.
        void *map =
            mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED)
            _exit(1);
        // Keyed by size, so two files of one size would leave only the last. Here they never share
        // one: main keeps the large file at 16 MiB or more, against 8 MiB.
        files[static_cast<std::size_t>(st.st_size)] = {static_cast<const char *>(map),
                                                       static_cast<std::size_t>(st.st_size)};
    }
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            _exit(1);
        // Checked before accept. Once the parent closes its write end, the pipe reports an event
        // and the sink exits, even if a connection is waiting.
        if (fds[1].revents)
            _exit(0); // the parent closed its end
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Connections are served one at a time; another client waits in the listen backlog of 16.
        serve_connection(fd, files, nonce);
        close(fd);
    }
}

// Binds the device's address in this process (so that a failure shows here),
// then forks the sink. Returns its pid, -1 on failure.
pid_t start_sink(const std::vector<QString> &paths, int &control_fd)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets a quick rerun bind the port while old connections linger.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    inet_pton(AF_INET, device_ip, &address.sin_addr);
    // Binding before the fork means a taken address or a missing namespace is reported here, with
    // errno's text.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) ||
        listen(listener, 16)) {
        std::fprintf(stderr,
                     "bench_upload: cannot bind %s:8080 (%s); run it under tests/netns-run\n",
                     device_ip, std::strerror(errno));
        return -1;
    }
    // The pipe only signals shutdown: nothing is written to it. The child holds the read end and
    // the parent the write end.
    int control[2];
    if (pipe(control) != 0)
        return -1;
    // The nonce depends on the password and the parent's pid. The child inherits this one string
    // and uses it as its only nonce for its whole life.
    const std::string nonce = md5_hex(password_text.toStdString() + std::to_string(getpid()));
    const pid_t pid = fork();
    if (pid == 0) {
        // Without this close, the child's own copy of the write end would keep the pipe from ever
        // reporting its end.
        close(control[1]);
        run_sink(listener, control[0], paths, nonce);
    }
    // From here on, only the child accepts connections.
    close(listener);
    close(control[0]);
    control_fd = control[1];
    return pid;
}

// ---- The uploads (parent process) ----

bool write_file(const QString &name, qint64 size)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A 1 MiB block (262144 four-byte words) is refilled each pass. The state `x` carries over, so
    // the blocks differ, and the same size always gives the same bytes.
    std::vector<quint32> block(256 * 1024);
    quint32 x = 2463534242u;
    for (qint64 left = size; left > 0;) {
        for (quint32 &v : block) { // xorshift: incompressible, reproducible
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = x;
        }
        // The last write is cut to what is left; 24 MiB is exactly 24 full blocks.
        const qint64 n = std::min<qint64>(left, qint64(block.size() * sizeof(quint32)));
        if (f.write(reinterpret_cast<const char *>(block.data()), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// Wall seconds and peak memory of the uploading process, plus the sink's CPU time spent during
// that upload.
struct run_result {
    bool ok = false;
    double seconds = 0;
    long peak_kib = 0;
    double device_cpu_ms = 0;
};

run_result upload_with_client(const QString &file, const std::string &expected, pid_t device)
{
    camera cam;
    cam.addr.ip = device_ip;
    cam.password = password;
    // Resetting the peak here makes the high-water mark cover this upload alone, not the file
    // writing or earlier uploads.
    bench::reset_own_peak();
    const double device_before = bench::process_cpu_ms(device);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = imirvo::upgrade(cam, file.toStdWString());
    run_result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = bench::own_peak_kb();
    r.device_cpu_ms = bench::process_cpu_ms(device) - device_before;
    // Success needs the call's result, an HTTP 200 and the sink's verdict exactly as
    // expected_reply gives it, e.g. "25165824:same".
    r.ok = ok && cam.agent_status.code == 200 && cam.agent_status.text == expected;
    if (!r.ok)
        std::printf("  client upload failed: code %d, device says [%s], expected [%s]\n",
                    cam.agent_status.code, cam.agent_status.text.c_str(), expected.c_str());
    return r;
}

run_result upload_with_curl_tool(const QString &file, const QString &config, const QString &out,
                                 const std::string &expected, pid_t device)
{
    const std::string url = std::string("http://") + device_ip + ":8080/api/v2/system/update";
    run_result r;
    // Removes any old reply, so a failed run cannot pass with a previous run's body.
    QFile::remove(out);
    const double device_before = bench::process_cpu_ms(device);
    // --anyauth lets curl answer the Digest challenge. The config supplies the user, and --noproxy
    // "*" sends the request directly.
    const bench::child_figures c =
        bench::run_child({"curl", "--silent", "--show-error", "--anyauth", "--config",
                          QFile::encodeName(config).toStdString(), "--upload-file",
                          QFile::encodeName(file).toStdString(), "--output",
                          QFile::encodeName(out).toStdString(), "--noproxy", "*", url},
                         false);
    r.device_cpu_ms = bench::process_cpu_ms(device) - device_before;
    if (!c.started) {
        std::printf("  curl: cannot start the curl tool\n");
        return r;
    }
    r.seconds = c.wall_ms / 1000.0;
    r.peak_kib = c.peak_kb;
    QFile reply(out);
    const QByteArray body = reply.open(QIODevice::ReadOnly) ? reply.readAll() : QByteArray();
    // Needs both a zero exit and the exact JSON that the sink writes.
    r.ok = c.exited_zero && body.toStdString() == "{\"status\":\"" + expected + "\"}";
    if (!r.ok)
        std::printf("  curl -T failed: device says [%s], expected [%s]\n", body.constData(),
                    expected.c_str());
    return r;
}

// Keeps the fastest run's seconds and device CPU. `ok` holds only if every run was ok, and is
// false for an empty list. The peak is the largest over all runs, not the fastest run's.
run_result best_of(const std::vector<run_result> &all)
{
    run_result best;
    best.ok = !all.empty();
    // Starts far above any real time, so the first run always replaces it.
    best.seconds = 1e30;
    for (const run_result &r : all) {
        best.ok = best.ok && r.ok;
        if (r.seconds < best.seconds) {
            best.seconds = r.seconds;
            best.device_cpu_ms = r.device_cpu_ms;
        }
        best.peak_kib = std::max(best.peak_kib, r.peak_kib);
    }
    return best;
}

std::string expected_reply(qint64 size)
{
    return std::to_string(size) + ":same";
}

} // namespace

int main(int argc, char **argv)
{
    qint64 mib = 64;
    int runs = 3;
    if (argc > 1 && std::strcmp(argv[1], "--short") == 0) {
        mib = 24;
        runs = 1;
    } else if (argc > 1) {
        mib = std::atoll(argv[1]);
    }
    // atoll gives 0 for non-numeric text, so a bad argument also ends here. 16 keeps the large
    // file at least twice the 8 MiB one.
    if (mib < 16) {
        std::fprintf(stderr, "usage: bench_upload [--short | MiB >= 16]\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;
    const QString small = dir.filePath("firmware-8.bin");
    const QString large = dir.filePath("firmware-big.bin");
    const QString config = dir.filePath("curl.conf");
    // 8 << 20 is 8388608 bytes. The large size is shifted as a qint64, so 64 becomes 67108864.
    const qint64 small_size = 8 << 20;
    const qint64 large_size = mib << 20;
    if (!write_file(small, small_size) || !write_file(large, large_size))
        return 1;
    {
        QFile f(config); // the password stays off the command line
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(QByteArray("user = \"admin:") + password + "\"\n");
    }

    // Before any thread exists: the sink gets a process of its own.
    int control_fd = -1;
    // The sink maps both files, so each of the two sizes is checked against its own bytes.
    const pid_t device = start_sink({small, large}, control_fd);
    if (device < 0)
        return 1;

    // Removing the proxy variables makes libcurl, in this process and in the curl tool, connect
    // straight to the sink.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    upload_with_client(small, expected_reply(small_size), device); // warm-up: libcurl, page cache
    // This 8 MiB run gives the baseline peak for the growth test below.
    const run_result small_run = upload_with_client(small, expected_reply(small_size), device);
    std::vector<run_result> ours, theirs;
    // Each round uploads once with the client and once with curl, one after the other.
    for (int i = 0; i < runs; ++i) {
        ours.push_back(upload_with_client(large, expected_reply(large_size), device));
        theirs.push_back(upload_with_curl_tool(large, config, dir.filePath("reply.json"),
                                               expected_reply(large_size), device));
    }
    const run_result a = best_of(ours);
    const run_result b = best_of(theirs);
    curl_global_cleanup();
    // Closing the write end makes the sink's poll see the pipe's end and exit with 0; waitpid then
    // reaps it.
    close(control_fd);
    waitpid(device, nullptr, 0);

    std::printf("bench_upload: %lld MiB firmware upload to a sink device at %s:8080 "
                "(Digest, loopback), best of %d\n",
                static_cast<long long>(mib), device_ip, runs);
    const int good_ours = static_cast<int>(
        std::count_if(ours.begin(), ours.end(), [](const run_result &r) { return r.ok; }));
    const int good_theirs = static_cast<int>(
        std::count_if(theirs.begin(), theirs.end(), [](const run_result &r) { return r.ok; }));
    std::printf("  received whole and unchanged: imirvo::upgrade %d of %d (and the 8 MiB one: %s), "
                "curl -T %d of %d\n",
                good_ours, runs, small_run.ok ? "yes" : "no", good_theirs, runs);
    // Figures are compared only after every upload, the 8 MiB one included, has checked out.
    if (!a.ok || !small_run.ok || !b.ok) {
        std::printf("  FAIL: not every upload arrived whole\n");
        return 1;
    }
    const long growth_kib = a.peak_kib - small_run.peak_kib;
    const double ours_rate = double(mib) / a.seconds;
    const double curl_rate = double(mib) / b.seconds;
    std::printf("  imirvo::upgrade  %7.3f s  %8.1f MiB/s  peak RSS %6.1f MiB "
                "(8 MiB upload: %.1f MiB, growth %+.1f MiB)  device CPU %.0f ms\n",
                a.seconds, ours_rate, a.peak_kib / 1024.0, small_run.peak_kib / 1024.0,
                growth_kib / 1024.0, a.device_cpu_ms);
    std::printf("  curl -T          %7.3f s  %8.1f MiB/s  peak RSS %6.1f MiB  device CPU %.0f ms\n",
                b.seconds, curl_rate, b.peak_kib / 1024.0, b.device_cpu_ms);
    // A peak of 30.0 MiB against 27.5 MiB for the 8 MiB upload is 2.5 MiB of growth and passes; 4
    // MiB or more fails.
    if (growth_kib >= 4 * 1024) {
        std::printf("  FAIL: memory grows with the file size\n");
        return 1;
    }
    // Above 1 means the client moved the file faster than curl -T.
    std::printf("  ratio imirvo / curl -T (throughput): %.2f\n", ours_rate / curl_rate);
    return 0;
}
