#pragma once
// Pieces every libcurl client of the devices shares, and the one request
// engine both device clients run on. Callable from any thread.

#include "device/device_endpoints.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>
#include <string>

struct camera;
struct reply_status;

// The user every device request logs in as.
constexpr const char device_user[] = "admin";

// "admin:<password>" for CURLOPT_USERPWD, formatted into a 100-byte buffer
// and so cut at 99 bytes (a password over 93 bytes is cut).
std::string device_credentials(const std::string &password);

// The set-up every device request's handle gets: plain HTTP only, redirects
// included; no signals (requests run on worker threads too); never a proxy,
// whatever the environment says (the password would go to it); and a reply
// announced longer than reply_body_limit refused before its body.
void prepare_device_handle(CURL *handle);

// The handle of one GET of the background reader or the scan, in this
// order: the URL, no verbose output, no headers in the body, `write` into
// `response`, any authentication scheme as "admin" with `password`, the
// time-out, then prepare_device_handle(). The handle copies every text.
void prepare_read_handle(CURL *handle, const std::string &url, const std::string &password,
                         curl_write_callback write, std::string *response, int timeout_ms);

// Hands every transfer of `multi` that is done, with its result, to
// `done(CURL *, CURLcode)`. `done` may remove the handle (libcurl's message
// is not read after that) and add it again.
template <typename Done> void for_each_done(CURLM *multi, Done &&done)
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        done(easy, result);
    }
}

// Every reply body a device request keeps is at most this long: far above
// any real document (a few KiB), so a peer that never stops sending costs
// neither the memory nor the time of its whole body, also when a scan has a
// thousand of them in flight at once.
constexpr std::size_t reply_body_limit = 256 * 1024;

// User text of a request whose reply was longer than reply_body_limit; the
// request then counts as failed with code CURLE_FILESIZE_EXCEEDED.
extern const char reply_too_long_text[];

// What the write callbacks of the device requests do: appends `bytes` of
// `data` to `body` and answers `bytes`. When the body would grow past
// reply_body_limit it is filled up to the limit and 0 is answered, so that
// libcurl aborts the transfer (CURLE_WRITE_ERROR); when memory runs out the
// body is emptied and 0 is answered. Never throws.
std::size_t keep_reply_bytes(std::string &body, const char *data, std::size_t bytes) noexcept;

// The code a finished transfer is recorded with, given libcurl's code and the
// body kept by keep_reply_bytes: a reply refused for its length counts as
// CURLE_FILESIZE_EXCEEDED, one that could not be kept for want of memory as
// CURLE_OUT_OF_MEMORY; any other code stays.
CURLcode reply_outcome(CURLcode code, const std::string &body);

// The status text of a failed transfer with that (reply_outcome) code:
// reply_too_long_text for an over-long reply, else libcurl's text.
const char *transfer_error_text(CURLcode code);

// At most the first few hundred bytes of a reply body, for a log line (cut
// at a character boundary, "..." marking the cut).
std::string log_excerpt(const std::string &body);

// User text of a request refused because the device's address is no plain
// IPv4 address, the same whichever protocol the device speaks.
extern const char refused_address_text[];

// The device address comes from outside (discovery, scan, settings): only a
// strict dotted quad goes into a URL. A refusal is logged as
// "<client>::<operation> refused: ..." and stored in `status` like a failed
// transfer (code CURLE_URL_MALFORMAT); nothing is sent.
bool device_address_allowed(const std::string &ip, reply_status &status, const std::string &path,
                            const char *client, const char *operation);

// The firmware file for an upload, opened by its wide name without blocking
// (a FIFO would otherwise wait for a writer for good) and kept only when the
// opened file is a regular one: a directory, a device or a pipe counts as
// unreadable. Its size in `size`. Null when it cannot be used.
FILE *open_firmware_file(const std::wstring &name, curl_off_t &size);

// The libcurl callbacks both clients install. reply_write: keep_reply_bytes()
// of size * count bytes into the std::string `response`. For an upload,
// `file` is the open firmware file (a block read; a seek answering 0 on
// success, 1 otherwise); `cam` the camera whose progress receiver is asked
// at every progress report with the uploaded percentage, also before the
// first byte is sent (then with 0 %), so that a stop is seen while the
// upload still connects. A false answer, or a receiver that throws, aborts
// the transfer: the progress callback then returns 1. The download figures
// are ignored.
std::size_t reply_write(char *data, std::size_t size, std::size_t count, void *response);
std::size_t upload_read(char *buffer, std::size_t size, std::size_t count, void *file);
int upload_seek(void *file, curl_off_t offset, int origin);
int upload_progress(void *cam, double dltotal, double dlnow, double ultotal, double ulnow);

// What sets one device client apart from the other: its name in the log,
// its server, the reply status it records into, its reply readers, its
// libcurl callbacks and the few log lines the two write differently.
struct device_client {
    const char *name;       // log lines and refusals start "<name>::"
    device_service service; // port and prefix of every URL
    reply_status camera::*status;
    const char *info_path;                                      // the device information
    bool (camera::*read_info)(const char *body);                // its reader
    void (camera::*read_put_reply)(const std::string &body);    // after a PUT
    void (camera::*read_upload_reply)(const std::string &body); // after an upload
    curl_write_callback write;
    curl_read_callback read;
    curl_seek_callback seek;
    int (*progress)(void *cam, double dltotal, double dlnow, double ultotal, double ulnow);
    curl_debug_callback trace; // null: no trace; else set last, with CURLOPT_VERBOSE 1
    const char *too_long;      // what a refused over-long URL is called: "path" or "URL"
    bool logs_get_user;        // the request line of a GET names the user too
    bool logs_get_reply;       // the reply excerpt is logged after a GET too
    int upload_level;          // log level of the upload's size and URL lines
    bool logs_size_early;      // the size line (with the file name) comes before the checks
};

// One request of a client: where it goes and what counts as its success.
struct device_endpoint {
    const device_client &client;
    std::string path;  // below client.service.prefix
    int expected;      // the HTTP status of success
    int also_expected; // for an upload, a second status of success (-1: none)
    int timeout_ms;
};

// One blocking GET (`body` null) or PUT (`body` set) of `cam` as user
// "admin" with its password, any authentication scheme the device asks for.
// `method` ("get", "put") names it in the log. `response` is emptied first
// and receives the body. The outcome goes into the client's reply status of
// `cam`: libcurl's code and text after a failed transfer, else the HTTP
// status with an empty text, which the client's status-reply reader then
// sets after a PUT. True when the transfer completed with `expected`. An
// address that is no dotted quad, or a URL over 99 characters, is refused
// with CURLE_URL_MALFORMAT and nothing is sent.
bool device_request(camera &cam, const device_endpoint &endpoint, const char *method,
                    const std::string *body, std::string &response);

// Logs "<operation> result=<0 or 1>" at `level` and hands `ok` back: the
// last line of the clients' plain operations.
bool log_result(int level, const char *operation, bool ok);

// GET the client's device information (HTTP 200 expected) and read it into
// the identity of `cam`, logged as "<name>::detect result=%d"; true when the
// reader accepted the document.
bool device_read_info(camera &cam, const device_client &client, int timeout_ms);

// Uploads the firmware file `file_name` (PUT) to the endpoint as
// device_request() asks, reporting progress through camera::report_progress,
// which may cancel it. True when the transfer completed with `expected` or
// `also_expected`; the client's upload-reply reader reads any completed
// reply. A file that cannot be opened (open_firmware_file()) clears the
// reply status and sets its code to 1; nothing is sent.
bool device_upload(camera &cam, const device_endpoint &endpoint, const std::wstring &file_name);

// Test seam: a positive value caps the time-out of every request and upload
// of both clients at that many milliseconds, so a test of a device that
// never answers need not wait for the real time-out. 0 (the default) keeps
// the callers' values; the program never calls it.
void set_device_timeout_limit_for_tests(int ms);
