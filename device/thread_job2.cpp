#include "device/thread_job2.h"
#include "device/device_http.h"

#include "device/app_settings.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"

#include <QMutexLocker>

#include <algorithm>

namespace
{

// A time-out of 0 would let a request run for ever and a negative one is
// refused by libcurl: both fall back to the default of the setting.
int detect_timeout()
{
    const int value = app_settings.detectTimeout;
    return value > 0 ? value : 1000;
}

struct state_request {
    const device_service &service;
    const char *path;
};

// Indexed by job2_t::request_state.
const state_request state_requests[] = {
    {agent_service, agent_path::device_info}, {isapi_service, isapi_path::device_info},
    {agent_service, agent_path::network},     {isapi_service, isapi_path::interfaces},
    {agent_service, agent_path::monitoring},
};

constexpr int state_count = sizeof state_requests / sizeof state_requests[0];
static_assert(state_count == job2_t::state_monitoring + 1, "one request per state");

} // namespace

std::size_t job2_write_callback(char *data, std::size_t size, std::size_t count, void *user)
{
    return keep_reply_bytes(*static_cast<std::string *>(user), data, size * count);
}

// ---- job2_t ----

job2_t::job2_t() = default;

job2_t::job2_t(int type, const camera &cam)
    : type(type), cam(cam), asked_key(cam.short_key()),
      asked_serial((cam.flags & camera::flag_identity) ? cam.serial : std::string())
{
}

job2_t::job2_t(const job2_t &other)
    : QObject(), type(other.type), cam(other.cam), found(other.found), asked_key(other.asked_key),
      asked_serial(other.asked_serial), other_device(other.other_device)
{
}

job2_t &job2_t::operator=(const job2_t &other)
{
    if (&other != this) {
        type = other.type;
        cam = other.cam;
        found = other.found;
        asked_key = other.asked_key;
        asked_serial = other.asked_serial;
        other_device = other.other_device;
    }
    return *this;
}

job2_t::~job2_t()
{
    if (curl)
        curl_easy_cleanup(curl);
}

reply_status *job2_t::state_status()
{
    switch (state) {
    case state_agent_info:
    case state_agent_network:
        return &cam.agent_status;
    case state_isapi_info:
    case state_isapi_network:
        return &cam.isapi_status;
    default:
        return nullptr;
    }
}

std::string job2_t::state_url() const
{
    if (state < 0 || state >= state_count)
        return std::string();
    const state_request &request = state_requests[state];
    return device_url(request.service, cam.addr.ip, request.path);
}

bool job2_t::start()
{
    if (cam.proto == camera::proto_unknown || type == kind_forced) {
        state = state_agent_info;
        cam.proto = camera::proto_unknown;
    } else {
        state = cam.proto == camera::proto_isapi ? state_isapi_info : state_agent_info;
    }

    cam.agent_status.clear();
    cam.isapi_status.clear();

    // Only a plain dotted quad goes into a URL: an address text from outside
    // must not be able to add a user part, a port or a path. Neither protocol
    // can be asked, so both statuses say why.
    if (!is_ipv4_text(cam.addr.ip)) {
        write_log(1, "job2: the address is not an IPv4 address, no request");
        cam.agent_status.set(CURLE_URL_MALFORMAT, refused_address_text, std::string());
        cam.isapi_status.set(CURLE_URL_MALFORMAT, refused_address_text, std::string());
        found = 0;
        return false;
    }

    if (!curl)
        curl = curl_easy_init();
    if (!curl) {
        fail(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return false;
    }
    request();
    return true;
}

void job2_t::request()
{
    response.clear();

    const std::string url = state_url();
    const int timeout = detect_timeout();
    write_log(4, "%s to=%d", url.c_str(), timeout);
    prepare_read_handle(curl, url, cam.password, job2_write_callback, &response, timeout);
}

void job2_t::fail(int code, const std::string &text)
{
    if (reply_status *status = state_status())
        status->set(code, text, state_url());
    if (state != state_monitoring)
        found = 0;
}

bool job2_t::step(CURLcode transfer)
{
    const CURLcode result = reply_outcome(transfer, response);
    long http = 0;
    if (result == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
    const char *effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string url = effective ? effective : "";
    write_log(4, "step: state=%d result=%d rcode=%ld url=%s", state, static_cast<int>(result), http,
              url.c_str());

    // Recorded before the reply is read, so that a code the reader sets
    // itself (2: the agent is too old) is the one that stays.
    if (reply_status *status = state_status()) {
        if (result != CURLE_OK)
            status->set(result, transfer_error_text(result), url);
        else
            status->set(static_cast<std::int32_t>(http), std::string(), url);
    }

    const bool ok = result == CURLE_OK && http == 200;
    const int old_state = state;
    bool more = false;
    switch (state) {
    case state_agent_info:
        state =
            ok && cam.parse_info_imirvo(response.c_str()) ? state_agent_network : state_isapi_info;
        more = true;
        break;
    case state_isapi_info:
        if (ok && cam.parse_info_isapi(response.c_str())) {
            state = state_isapi_network;
            more = true;
        }
        break;
    case state_agent_network:
        if (ok) {
            cam.parse_network_imirvo(response.c_str());
            found = 1;
            if (app_settings.UseMonitoring) {
                state = state_monitoring;
                more = true;
            }
        } else {
            found = 0;
        }
        break;
    case state_isapi_network:
        found = ok && cam.parse_network_isapi(response.c_str()) ? 1 : 0;
        break;
    case state_monitoring:
        if (ok)
            cam.parse_monitoring_imirvo(response.c_str());
        break;
    default:
        break;
    }
    // The identity readers have run on whatever answered at the address.
    // Checked as the list would: against the key its row is listed under,
    // which the readers leave alone (the short key of a record the list
    // never stored).
    const std::string &listed_key = cam.list_key.empty() ? asked_key : cam.list_key;
    if ((old_state == state_agent_info || old_state == state_isapi_info) && !asked_serial.empty() &&
        !camera::same_device(asked_serial, listed_key, cam)) {
        write_log(1, "job2: %s %s", asked_key.c_str(),
                  camera::other_device_text(cam.addr.ip, cam.short_key()).c_str());
        other_device = 1;
        found = 0;
        more = false;
    }
    write_log(4, "step %d->%d ret=%d errcode=%d", old_state, state, more ? 1 : 0,
              cam.status_code());

    if (more) {
        // From the agent to ISAPI is another server: an authentication
        // scheme and nonce picked by the agent's server must not be offered
        // to it, or a right password is refused. Every option is set again.
        if (&state_requests[state].service != &state_requests[old_state].service)
            curl_easy_reset(curl);
        request();
    }
    return more;
}

// ---- ThreadJob2 ----

ThreadJob2::ThreadJob2()
{
    static const int registered = qRegisterMetaType<job2_t>("job2_t");
    Q_UNUSED(registered);
}

ThreadJob2::~ThreadJob2()
{
    // The queue and the (by now empty) running list go with the members.
}

void ThreadJob2::add_job(const job2_t &job)
{
    {
        QMutexLocker lock(&mutex);
        queue.append(job);
        write_log(3, "ThreadJob2 add_job count=%d", static_cast<int>(queue.size()));
    }
    wake.wakeAll();
}

void ThreadJob2::stop()
{
    QMutexLocker lock(&mutex);
    stopping = true;
    wake.wakeAll();
    // Cut a wait for transfers short; the multi handle lives while the mutex
    // says so.
    if (multi)
        curl_multi_wakeup(multi);
}

bool ThreadJob2::stop_requested()
{
    QMutexLocker lock(&mutex);
    return stopping;
}

void ThreadJob2::run()
{
    write_log(3, "ThreadJob2 start");
    CURLM *handle = curl_multi_init();
    if (!handle) {
        write_log(1, "ThreadJob2: cannot create the multi handle");
        return;
    }
    {
        QMutexLocker lock(&mutex);
        multi = handle;
    }

    loop();

    // Leaving: the jobs still running end here without a signal, each
    // detached from the multi handle before it goes.
    for (job2_t &job : running)
        curl_multi_remove_handle(handle, job.curl);
    running.clear();

    {
        QMutexLocker lock(&mutex);
        multi = nullptr;
    }
    curl_multi_cleanup(handle);
}

void ThreadJob2::finish(std::list<job2_t>::iterator job)
{
    const int index = static_cast<int>(std::distance(running.begin(), job));
    emit job2_finished(*job);
    running.erase(job);
    write_log(4, "ThreadJob2: remove job %d count =%d", index, static_cast<int>(running.size()));
}

void ThreadJob2::loop()
{
    for (;;) {
        std::list<job2_t> started;
        {
            QMutexLocker lock(&mutex);
            while (queue.isEmpty() && running.empty() && !stopping) {
                write_log(4, "ThreadJob2: begin wait");
                wake.wait(&mutex);
            }
            if (stopping)
                return;
            while (!queue.isEmpty()) {
                started.push_back(queue.takeFirst());
            }
        }

        // The jobs are started outside the lock: start() only touches the
        // job itself, and add_job() need not wait for it.
        while (!started.empty()) {
            running.splice(running.end(), started, started.begin());
            auto job = std::prev(running.end());
            if (!job->start()) {
                finish(job);
                continue;
            }
            const CURLMcode added = curl_multi_add_handle(multi, job->curl);
            if (added != CURLM_OK) {
                write_log(1, "ThreadJob2: cannot add a transfer: %s", curl_multi_strerror(added));
                job->fail(CURLE_OUT_OF_MEMORY, curl_multi_strerror(added));
                finish(job);
            }
        }
        write_log(4, "ThreadJob2: run count=%d", static_cast<int>(running.size()));

        pass();
        if (stop_requested())
            return;
    }
}

void ThreadJob2::pass()
{
    const int timeout = detect_timeout();
    while (!running.empty()) {
        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        if (still_running > 0) {
            // Woken early by activity or by stop().
            curl_multi_poll(multi, nullptr, 0, timeout, nullptr);
            if (stop_requested())
                return;
            curl_multi_perform(multi, &still_running);
        }

        for_each_done(multi, [this](CURL *easy, CURLcode result) {
            curl_multi_remove_handle(multi, easy);
            auto job = std::find_if(running.begin(), running.end(),
                                    [easy](const job2_t &j) { return j.curl == easy; });
            if (job == running.end())
                return;
            if (!job->step(result)) {
                finish(job);
                return;
            }
            const CURLMcode added = curl_multi_add_handle(multi, easy);
            if (added != CURLM_OK) {
                write_log(1, "ThreadJob2: cannot add a transfer: %s", curl_multi_strerror(added));
                job->fail(CURLE_OUT_OF_MEMORY, curl_multi_strerror(added));
                finish(job);
            }
        });
        if (stop_requested())
            return;
    }
}
