/*
 * Builds and runs the libcurl transfers to a device's two HTTP services. device_request and
 * device_upload first check the address and build the URL (device_address_allowed, then
 * endpoint_url). They then set up a handle with prepare_device_handle, the credentials and the
 * client's callbacks, run it through perform() and record the outcome in the camera's reply status
 * that the endpoint's client points to. Reply bodies are capped by keep_reply_bytes through
 * reply_write, and reply_outcome tells a hit cap apart from a memory failure. The only shared
 * state is the atomic timeout limit, which tests set and limited() applies to every request's
 * timeout.
 */
#include "device/device_http.h"

#include "device/camera.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"
#include "platform/file_system.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Formats "user:password" for CURLOPT_USERPWD and wipes the stack buffer once the text is copied
// out, so the password stays only in the returned string.
std::string device_credentials(const std::string &password)
{
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "%s:%s", device_user, password.c_str());
    std::string text = buffer;
    std::memset(buffer, 0, sizeof buffer);
    return text;
}

// Common handle setup for every device transfer. Plain HTTP is the only protocol allowed, for the
// request and for any redirect. On newer libcurl the string form of the option is used, on older
// ones the bit mask.
void prepare_device_handle(CURL *handle)
{
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
    // Keeps libcurl from using signals for its timeouts, which matters when transfers run outside
    // the main thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string makes libcurl ignore proxy settings from the environment, so requests
    // go straight to the device.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // Lets libcurl refuse a reply whose announced length is already over the cap. Bodies without a
    // length are capped by keep_reply_bytes instead.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(reply_body_limit));
}

void prepare_read_handle(CURL *handle, const std::string &url, const std::string &password,
                         curl_write_callback write, std::string *response, int timeout_ms)
{
    // libcurl keeps its own copy of the USERPWD string, so this local may go out of scope once
    // setup is done.
    const std::string userpwd = device_credentials(password);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, response);
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
    prepare_device_handle(handle);
}

std::string device_url(const device_service &service, const std::string &ip,
                       const std::string &path)
{
    return "http://" + ip + ":" + std::to_string(service.port) + service.prefix + path;
}

const char reply_too_long_text[] = "Слишком длинный ответ устройства";

// Write callback body: it keeps at most reply_body_limit bytes. Returning less than `bytes` makes
// libcurl abort with CURLE_WRITE_ERROR. Example: with the body 10 bytes short of the limit and 30
// bytes arriving, 10 are appended and 0 is returned, which leaves the body exactly full. That full
// body is what reply_outcome checks for.
std::size_t keep_reply_bytes(std::string &body, const char *data, std::size_t bytes) noexcept
{
    try {
        const std::size_t room =
            body.size() < reply_body_limit ? reply_body_limit - body.size() : 0;
        if (bytes > room) {
            body.append(data, room);
            return 0;
        }
        body.append(data, bytes);
        return bytes;
    } catch (...) {
        body.clear();
        body.shrink_to_fit();
        return 0;
    }
}

CURLcode reply_outcome(CURLcode code, const std::string &body)
{
    if (code != CURLE_WRITE_ERROR)
        return code;
    // Only keep_reply_bytes refuses data, and it leaves a full body when it
    // refused for the length.
    return body.size() >= reply_body_limit ? CURLE_FILESIZE_EXCEEDED : CURLE_OUT_OF_MEMORY;
}

const char *transfer_error_text(CURLcode code)
{
    // Only the length overflow gets this file's own text; every other code uses libcurl's
    // description.
    return code == CURLE_FILESIZE_EXCEEDED ? reply_too_long_text : curl_easy_strerror(code);
}

std::string log_excerpt(const std::string &body)
{
    // Example: with a 600-byte body whose byte 512 is a continuation byte (10xxxxxx), end moves
    // back to the lead byte of that character. The multi-byte character is dropped whole rather
    // than split.
    constexpr std::size_t shown = 512;
    if (body.size() <= shown)
        return body;
    std::size_t end = shown;
    // Back to the start of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    return body.substr(0, end) + "...";
}

const char refused_address_text[] = "Недопустимый адрес устройства";

namespace
{

// An outside text for a log line: at most 64 bytes, control bytes shown as '?'.
std::string printable(const std::string &text)
{
    std::string out = text.substr(0, 64);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

} // namespace

// Accepts only a dotted-quad IPv4 text. On refusal the status gets CURLE_URL_MALFORMAT with its
// own text, so callers report a bad address instead of a transfer failure.
bool device_address_allowed(const std::string &ip, reply_status &status, const std::string &path,
                            const char *client, const char *operation)
{
    if (is_ipv4_text(ip))
        return true;
    write_log(1, "%s::%s refused: address [%s] is not an IPv4 address", client, operation,
              printable(ip).c_str());
    status.set(CURLE_URL_MALFORMAT, refused_address_text, path);
    return false;
}

FILE *open_firmware_file(const std::wstring &name, curl_off_t &size)
{
    // Converts to the local 8-bit file name encoding. An empty result or one with an embedded NUL
    // could not name the intended file, so both are refused before any open.
    const QByteArray local = QFile::encodeName(QString::fromStdWString(name));
    if (local.isEmpty() || local.contains('\0'))
        return nullptr;
    long long length = 0;
    int error = 0;
    FILE *file = platform::open_regular_file(local.toStdString(), length, error);
    // size is written only when the file opened, so callers must not read it after a null return.
    if (file)
        size = static_cast<curl_off_t>(length);
    return file;
}

std::size_t reply_write(char *data, std::size_t size, std::size_t count, void *response)
{
    return keep_reply_bytes(*static_cast<std::string *>(response), data, size * count);
}

std::size_t upload_read(char *buffer, std::size_t size, std::size_t count, void *file)
{
    // Returns 0 at end of file and on a read error alike, and libcurl takes either as the end of
    // the upload body.
    return std::fread(buffer, 1, size * count, static_cast<FILE *>(file));
}

int upload_seek(void *file, curl_off_t offset, int origin)
{
    // Maps fseeko's 0-on-success onto libcurl's seek results. A failed rewind lets libcurl give up
    // on re-sending the body.
    return fseeko(static_cast<FILE *>(file), static_cast<off_t>(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

int upload_progress(void *cam, double dltotal, double dlnow, double ultotal, double ulnow)
{
    (void)dltotal;
    (void)dlnow;
    if (!cam)
        return 0;
    // While the upload connects (or is challenged) the total is still 0:
    // the receiver is asked all the same, so that a stop is seen at once.
    std::int32_t percent = 0;
    // Example: 5,000,000 of 20,000,000 bytes sent gives scaled 500,000,000 and percent 25.
    if (ultotal != 0) {
        // 64-bit on purpose: bytes x 100 overflows 32 bits above 21 MB.
        const long long scaled = static_cast<long long>(ulnow * 100);
        percent = static_cast<std::int32_t>(static_cast<long long>(scaled / ultotal));
    }
    try {
        // report_progress returning false stops the upload: a nonzero return makes libcurl abort
        // the transfer.
        return static_cast<camera *>(cam)->report_progress(percent) ? 0 : 1;
    } catch (...) {
        return 1; // nothing may unwind through libcurl
    }
}

namespace
{

// 0 means no limit. Set only through set_device_timeout_limit_for_tests.
std::atomic<int> timeout_limit_ms{0};

// Takes the smaller of the two when a limit is set. Example: limit 500 with a 2000 ms request
// gives 500, and limit 0 leaves 2000.
long limited(int timeout_ms)
{
    const int limit = timeout_limit_ms.load();
    return static_cast<long>(limit > 0 && limit < timeout_ms ? limit : timeout_ms);
}

// The client names, through a member pointer, which of the camera's reply statuses its requests
// write to.
reply_status &status_of(camera &cam, const device_endpoint &endpoint)
{
    return cam.*endpoint.client.status;
}

// The endpoint's URL in `url`. One that would not fit the 100-byte buffer of
// the request is refused rather than cut, since a cut URL names another
// resource.
bool endpoint_url(camera &cam, const device_endpoint &endpoint, const char *operation,
                  std::string &url)
{
    const device_client &client = endpoint.client;
    url = device_url(client.service, cam.addr.ip, endpoint.path);
    if (url.size() < 100)
        return true;
    write_log(1, "%s::%s refused: %s too long", client.name, operation, client.too_long);
    status_of(cam, endpoint)
        .set(CURLE_URL_MALFORMAT, curl_easy_strerror(CURLE_URL_MALFORMAT), endpoint.path);
    return false;
}

bool endpoint_allowed(camera &cam, const device_endpoint &endpoint, const char *operation,
                      std::string &url)
{
    // The address check runs first, so a URL is only built from an address that passed it.
    return device_address_allowed(cam.addr.ip, status_of(cam, endpoint), endpoint.path,
                                  endpoint.client.name, operation) &&
           endpoint_url(cam, endpoint, operation, url);
}

// Runs the prepared transfer and cleans the handle up: libcurl's code (as
// reply_outcome() counts it) and the HTTP status in `http`.
CURLcode perform(CURL *handle, const std::string &response, long &http)
{
    const CURLcode code = reply_outcome(curl_easy_perform(handle), response);
    // The HTTP code is read before cleanup, while the handle is still valid. It stays 0 when no
    // reply arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http);
    curl_easy_cleanup(handle);
    return code;
}

// Records a finished transfer in `status`; true when it completed.
bool record(reply_status &status, CURLcode code, long http, const std::string &path)
{
    // On a failed transfer the status holds libcurl's code. On a completed one it holds the HTTP
    // status (for example 404) with an empty text, whatever that status is.
    if (code != CURLE_OK) {
        status.set(code, transfer_error_text(code), path);
        return false;
    }
    status.set(static_cast<std::int32_t>(http), std::string(), path);
    return true;
}

// The trace, for a client that writes one: last, so that it sees every event.
void set_trace(CURL *handle, const device_client &client)
{
    if (!client.trace)
        return;
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, client.trace);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

} // namespace

void set_device_timeout_limit_for_tests(int ms)
{
    // Negative values are stored as 0, which turns the limit off.
    timeout_limit_ms.store(ms > 0 ? ms : 0);
}

bool device_request(camera &cam, const device_endpoint &endpoint, const char *method,
                    const std::string *body, std::string &response)
{
    const device_client &client = endpoint.client;
    response.clear();
    std::string url;
    if (!endpoint_allowed(cam, endpoint, method, url))
        return false;
    // The user name is logged for writes and for clients that ask for it on reads.
    if (body || client.logs_get_user)
        write_log(4, "%s::%s %s %s", client.name, method, url.c_str(), device_user);
    else
        write_log(4, "%s::%s %s", client.name, method, url.c_str());

    const std::string userpwd = device_credentials(cam.password);
    // A handle that cannot be made means no memory (for the agent, code 2
    // would read as "agent too old").
    CURLcode code = CURLE_OUT_OF_MEMORY;
    long http = 0;
    if (CURL *handle = curl_easy_init()) {
        prepare_device_handle(handle);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limited(endpoint.timeout_ms));
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
        // A body makes this a PUT. Its length is passed explicitly, so the whole string is sent
        // even if it holds NUL bytes. libcurl reads the body from *body during the transfer, so
        // the body must live until perform returns.
        if (body) {
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        }
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, client.write);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
        set_trace(handle, client);
        code = perform(handle, response, http);
    }

    // The status is recorded on every path, including a handle that could not be made.
    const bool completed = record(status_of(cam, endpoint), code, http, endpoint.path);
    // A PUT reply is handed to the client's reader whenever the transfer completed, whatever the
    // HTTP code, so an error document can still fill the status text.
    if (completed && body)
        (cam.*client.read_put_reply)(response);
    // Success needs both a completed transfer and exactly the HTTP code the endpoint expects.
    const bool ok = completed && http == endpoint.expected;
    write_log(4, "%s::%s result=%d curl=[%s] http=%ld", client.name, method, ok ? 1 : 0,
              curl_easy_strerror(code), http);
    if (body || client.logs_get_reply)
        write_log(4, "%s::%s < %s", client.name, method, log_excerpt(response).c_str());
    return ok;
}

// Returns its argument, so a caller can log and return in one statement.
bool log_result(int level, const char *operation, bool ok)
{
    write_log(level, "%s result=%d", operation, ok ? 1 : 0);
    return ok;
}

bool device_read_info(camera &cam, const device_client &client, int timeout_ms)
{
    std::string response;
    // The -1 as the second expected code matches no HTTP status. Only 200 counts.
    const bool ok = device_request(cam, {client, client.info_path, 200, -1, timeout_ms}, "get",
                                   nullptr, response);
    write_log(1, "%s::detect result=%d", client.name, ok ? 1 : 0);
    // The client's parser runs only on a 200 reply. Its own result decides the outcome.
    return ok && (cam.*client.read_info)(response.c_str());
}

bool device_upload(camera &cam, const device_endpoint &endpoint, const std::wstring &file_name)
{
    const device_client &client = endpoint.client;
    const QByteArray shown = QString::fromStdWString(file_name).toUtf8(); // UTF-8 for the log
    write_log(1, "%s::upgrade file=%s", client.name, shown.constData());

    curl_off_t size = 0;
    FILE *file = open_firmware_file(file_name, size);
    // Code 1 in the status is what camera::strerror turns into its could-not-read-file text.
    if (!file) {
        write_log(1, "%s::upgrade Cannot open %s", client.name, shown.constData());
        reply_status &status = status_of(cam, endpoint);
        status.clear();
        status.code = 1;
        return false;
    }
    if (client.logs_size_early)
        write_log(client.upload_level, "%s::upgrade %s %lld bytes", client.name, shown.constData(),
                  static_cast<long long>(size));
    std::string url;
    if (!endpoint_allowed(cam, endpoint, "upgrade", url)) {
        // The file is closed on every path past the open: here, and after the transfer.
        std::fclose(file);
        return false;
    }
    if (!client.logs_size_early)
        write_log(client.upload_level, "%s::upgrade %ld bytes", client.name,
                  static_cast<long>(size));
    write_log(client.upload_level, "%s::upgrade %s %s", client.name, url.c_str(), device_user);

    const std::string userpwd = device_credentials(cam.password);
    std::string response;
    CURLcode code = CURLE_OUT_OF_MEMORY;
    long http = 0;
    if (CURL *handle = curl_easy_init()) {
        prepare_device_handle(handle);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limited(endpoint.timeout_ms));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, client.read);
        curl_easy_setopt(handle, CURLOPT_READDATA, file);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        // Both the custom method and the deprecated PUT option are set, so the request goes out as
        // PUT with the file as its body.
        CURL_IGNORE_DEPRECATION(curl_easy_setopt(handle, CURLOPT_PUT, 1L);)
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, client.write);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
        // libcurl rewinds the body when it must send it again after a challenge.
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, client.seek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, file);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
        // The progress callback gets the camera, so a stop requested through report_progress
        // aborts the upload. NOPROGRESS 0 turns the callback on.
        CURL_IGNORE_DEPRECATION(curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, client.progress);
                                curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, &cam);)
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        set_trace(handle, client);
        code = perform(handle, response, http);
    }
    std::fclose(file);

    const bool completed = record(status_of(cam, endpoint), code, http, endpoint.path);
    // The upload reply is parsed whenever the transfer completed, even if the HTTP code is not one
    // of the accepted ones.
    if (completed)
        (cam.*client.read_upload_reply)(response);
    // Either of the endpoint's two expected codes counts as success.
    const bool ok = completed && (http == endpoint.expected || http == endpoint.also_expected);
    write_log(1, "%s::upload result=%d curl=[%s] http=%ld", client.name, ok ? 1 : 0,
              curl_easy_strerror(code), http);
    write_log(1, "%s::upload data=[%s]", client.name, log_excerpt(response).c_str());
    return ok;
}
