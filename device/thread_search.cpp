#include "device/thread_search.h"
#include "device/device_http.h"

#include "device/app_settings.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"
#include "platform/fd_limit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace
{

// One row per scan_state: where its request goes, what it counts in the
// progress, the reader of its reply and the state that follows it.
struct search_step {
    const device_service *service; // null: no request
    const char *path;
    int weight;
    bool (camera::*read)(const char *body); // null: no request
    bool network;    // its reply, when one came, says whether the device was found
    int next_read;   // after a reply that was read
    int next_unread; // after any other outcome
};

const search_step steps[] = {
    {&agent_service, agent_path::device_info, 0, &camera::parse_info_imirvo, false,
     scan_agent_network, scan_isapi_info},
    {&agent_service, agent_path::network, 50, &camera::parse_network_imirvo, true, scan_finished,
     scan_finished},
    {&isapi_service, isapi_path::device_info, 0, &camera::parse_info_isapi, false,
     scan_isapi_network, scan_finished},
    {&isapi_service, isapi_path::interfaces, 50, &camera::parse_network_isapi, true, scan_finished,
     scan_finished},
    {nullptr, nullptr, 100, nullptr, false, scan_finished, scan_finished},
};
static_assert(sizeof steps / sizeof steps[0] == scan_finished + 1, "one row per state");

constexpr long max_connections = 1024;

// Descriptors kept free for everything else the process has open or may open
// while the scan runs (the log, libcurl's own wake-up pair, the GUI).
constexpr std::size_t spare_descriptors = 32;

// A time-out of 0 means the default; libcurl would take it as "no limit".
int search_timeout()
{
    const int value = app_settings.timeout;
    return value > 0 ? value : 4000;
}

// How many connections the scan may hold open at once, given the soft limit
// of open files in force while it runs and the files already open. Where the
// limit is too low even after raising it, fewer connections are opened at a
// time, so that a transfer waits for a free connection instead of failing
// for want of a socket.
long connection_budget(std::size_t limit, std::size_t in_use, std::uint32_t n)
{
    const std::size_t reserved = in_use + spare_descriptors;
    if (limit == 0 || limit >= reserved + std::min<std::size_t>(n, max_connections))
        return max_connections;
    const long budget = limit > reserved ? static_cast<long>(limit - reserved) : 1;
    write_log(1, "ThreadSearch: open files limited to %zu (%zu open), %ld connections at once",
              limit, in_use, budget);
    return budget;
}

// Sets up the request of the entry's state (any but scan_finished) on its handle.
void prepare_request(multi_struct &entry, int timeout)
{
    const search_step &step = steps[entry.state];
    prepare_read_handle(entry.curl, device_url(*step.service, entry.ip, step.path), entry.password,
                        search_write_callback, &entry.response, timeout);
    curl_easy_setopt(entry.curl, CURLOPT_PRIVATE, static_cast<void *>(&entry));
}

// The state that follows a finished step of the entry; `ok` when its
// transfer ended with status 200. A reply is read only then.
int next_state(multi_struct &entry, bool ok)
{
    if (entry.state < scan_agent_info || entry.state >= scan_finished)
        return scan_finished;
    const search_step &step = steps[entry.state];
    const bool read = ok && (entry.cam.*step.read)(entry.response.c_str());
    if (ok && step.network)
        entry.found = read ? 1 : 0;
    return read ? step.next_read : step.next_unread;
}

// The number of addresses from `from` to `to` (host order, `to` included).
std::uint32_t range_size(std::uint32_t from, std::uint32_t to)
{
    // Unsigned arithmetic: to == from - 1 gives 0. A range that starts even
    // further above its end would wrap round to billions of entries.
    if (from <= to || from - to == 1)
        return to - from + 1;
    write_log(1, "ThreadSearch: empty range %08X..%08X", from, to);
    return 0;
}

// Bounds both the connections the multi handle keeps and those it opens.
void limit_connections(CURLM *multi, long connections)
{
    int code = curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, connections);
    write_log(4, "ThreadSearch: curl_multi_setopt CURLMOPT_MAXCONNECTS =%d [%d]", code, 0);
    code = curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    write_log(4, "ThreadSearch: curl_multi_setopt CURLMOPT_MAX_TOTAL_CONNECTIONS =%d [%d]", code,
              0);
}

// The transfers of one scan: its entries, in address order, on one multi
// handle, which it neither creates nor cleans up.
class scan_run final
{
  public:
    scan_run(multi_struct *entries, std::uint32_t n, CURLM *multi, long connections, int timeout)
        : entries(entries), n(n), multi(multi), timeout(timeout),
          next(static_cast<std::uint32_t>(connections) < n ? static_cast<std::uint32_t>(connections)
                                                           : n)
    {
    }

    // Gives every entry its address and password, and starts the first ones.
    //
    // Every entry starts at once, as far as the connections go: the entries
    // beyond them (the 1025th of a full range, or more where the open-file
    // limit allows fewer connections) are held back here and start one by
    // one as entries finish. Waiting in libcurl's own queue would count
    // against their time-out, and behind as many silent devices they would
    // never be asked at all.
    void start(std::uint32_t from, const std::string &password)
    {
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t a = from + p;
            char ip[16];
            std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu,
                          (a >> 8) & 0xFFu, a & 0xFFu);
            multi_struct &entry = entries[p];
            entry.ip = ip;
            entry.password = password;
            entry.state = scan_agent_info;
            entry.cam.addr.ip = entry.ip;
            entry.response.clear();
            if (p < next)
                start_entry(p);
        }
    }

    // Runs the transfers until none is left or `stop` is seen; true when
    // stopped. `owner` emits the progress after every finished step.
    bool transfer(ThreadSearch &owner, const std::atomic<bool> &stop)
    {
        int running = 0;
        do {
            curl_multi_perform(multi, &running);
            write_log(4, "running =%d", running);

            int numfds = 0;
            const CURLMcode waited = curl_multi_wait(multi, nullptr, 0, timeout, &numfds);
            if (waited != CURLM_OK)
                write_log(1, "ThreadSearch: curl_multi_wait=%d numfd=%d", static_cast<int>(waited),
                          numfds);

            for_each_done(multi, [&](CURL *easy, CURLcode result) {
                void *owner_entry = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner_entry);
                if (!owner_entry)
                    return;
                if (step_done(*static_cast<multi_struct *>(owner_entry), easy, result))
                    ++running;
                emit owner.progress(static_cast<int>(weight_sum / n));
            });

            if (stop.load())
                return true;
        } while (running != 0);
        return false;
    }

    // The devices whose identity and network settings were both read, into
    // `cameras` under their address.
    void collect(QMap<QString, camera> &cameras) const
    {
        for (std::uint32_t p = 0; p < n; ++p) {
            const multi_struct &entry = entries[p];
            if (!entry.found)
                continue;
            write_log(1, "found camera at %s ", entry.ip.c_str());
            cameras[QString::fromUtf8(entry.ip.c_str())].merge(entry.cam);
        }
    }

    // Takes the transfers still running off the multi handle (after a stop).
    void detach()
    {
        for (std::uint32_t p = 0; p < n; ++p) {
            if (entries[p].curl)
                curl_multi_remove_handle(multi, entries[p].curl);
        }
    }

    // Frees the entries' handles, the last first; after the multi handle.
    void free_handles()
    {
        for (std::uint32_t p = n; p > 0; --p) {
            multi_struct &entry = entries[p - 1];
            if (entry.curl) {
                curl_easy_cleanup(entry.curl);
                entry.curl = nullptr;
            }
        }
    }

  private:
    // Gives entry p its handle and its first request; false when it cannot
    // run (it then keeps its first state).
    bool start_entry(std::uint32_t p)
    {
        multi_struct &entry = entries[p];
        entry.curl = curl_easy_init();
        CURLMcode added = CURLM_OUT_OF_MEMORY;
        if (entry.curl && is_ipv4_text(entry.ip)) {
            prepare_request(entry, timeout);
            added = curl_multi_add_handle(multi, entry.curl);
        }
        if (added != CURLM_OK)
            write_log(1, "ThreadSearch: curl_multi_add_handle=%d pos=%d/%d",
                      static_cast<int>(added), static_cast<int>(p), static_cast<int>(n));
        return added == CURLM_OK;
    }

    // Starts the next entry held back, if any; true when one runs.
    bool start_held_back()
    {
        while (next < n) {
            if (start_entry(next++))
                return true;
        }
        return false;
    }

    // Reads the finished step of `entry` on its handle `easy` and moves it
    // on: to its next request, or, when it is finished or its next request
    // cannot be added, to the next entry held back. True when a transfer
    // was added.
    bool step_done(multi_struct &entry, CURL *easy, CURLcode result)
    {
        long status = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            status = 0;
        const bool ok = status == 200 && result == CURLE_OK;
        write_log(4, "multi_struct %s rnet=%d [%d] step << %s", entry.ip.c_str(), ok ? 1 : 0,
                  entry.state, log_excerpt(entry.response).c_str());

        const int old_state = entry.state;
        entry.state = next_state(entry, ok);
        write_log(4, "multi_struct %s step -> status=%d", entry.ip.c_str(), entry.state);
        // The progress is the mean weight of the entries' states; the sum
        // only ever grows, since every transition keeps or raises the weight.
        weight_sum +=
            static_cast<std::uint64_t>(steps[entry.state].weight - steps[old_state].weight);

        curl_multi_remove_handle(multi, easy);
        // The body has been read: its memory goes now, not when the scan
        // ends (a thousand entries may have held a long one each).
        std::string().swap(entry.response);
        if (entry.state == scan_finished) {
            entry.cam.src = camera::src_scan;
            return start_held_back();
        }
        // From the agent's port to ISAPI's: another server, which must not
        // be sent the agent's Digest state (its nonce would be refused and
        // the camera never read). The reset keeps the handle and the
        // connection cache.
        if (steps[old_state].service != steps[entry.state].service)
            curl_easy_reset(easy);
        prepare_request(entry, timeout);
        const CURLMcode added = curl_multi_add_handle(multi, easy);
        if (added == CURLM_OK)
            return true;
        write_log(1, "ThreadSearch: curl_multi_add_handle=%d pos=%d/%d", static_cast<int>(added),
                  static_cast<int>(&entry - entries), static_cast<int>(n));
        return start_held_back();
    }

    multi_struct *const entries;
    const std::uint32_t n;
    CURLM *const multi;
    const int timeout;
    std::uint32_t next; // the first entry held back; n when none is
    std::uint64_t weight_sum = 0;
};

} // namespace

multi_struct::~multi_struct()
{
    if (curl)
        curl_easy_cleanup(curl);
}

std::size_t search_write_callback(char *data, std::size_t size, std::size_t count, void *user)
{
    return keep_reply_bytes(*static_cast<std::string *>(user), data, size * count);
}

ThreadSearch::ThreadSearch(std::uint32_t from, std::uint32_t to, const QString &password)
    : from(from), to(to), password(password)
{
}

ThreadSearch::~ThreadSearch() = default;

void ThreadSearch::stop()
{
    stop_requested.store(true);
}

void ThreadSearch::run()
{
    cameras.clear();
    write_log(3, "ThreadSearch run timeout=%d", search_timeout());
    scan();
    emit progress(100);
}

void ThreadSearch::scan()
{
    const std::uint32_t n = range_size(from, to);
    const int timeout = search_timeout();

    // No exception leaves the worker: a range too large for memory scans
    // nothing.
    std::unique_ptr<multi_struct[]> entries(new (std::nothrow) multi_struct[n]);
    if (!entries) {
        write_log(1, "ThreadSearch: no memory for %u entries", n);
        return;
    }

    CURLM *multi = curl_multi_init();
    if (!multi) {
        write_log(1, "ThreadSearch: curl_multi_init failed");
        return;
    }
    // Each connection is a socket, so a range of 1025 addresses needs more
    // than the usual soft limit of 1024 open files. It is raised only as far
    // as this scan needs, and lowered again when the scan has closed its
    // sockets (on leaving this function), since every program started later
    // inherits it.
    const std::size_t in_use = platform::open_fd_count();
    const platform::fd_limit_raise fd_limit(in_use + spare_descriptors +
                                            std::min<std::size_t>(n, max_connections));
    const long connections = connection_budget(fd_limit.limit(), in_use, n);
    limit_connections(multi, connections);

    scan_run run(entries.get(), n, multi, connections, timeout);
    run.start(from, password.toUtf8().toStdString());
    const bool stopped = run.transfer(*this, stop_requested);
    run.collect(cameras);
    if (stopped)
        run.detach();
    curl_multi_cleanup(multi);
    run.free_handles();
}
