#pragma once
// Pieces every libcurl client of the devices shares. Callable from any thread.

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>
#include <string>

struct reply_status;

// The user every device request logs in as.
constexpr const char device_user[] = "admin";

// "admin:<password>" for CURLOPT_USERPWD, cut at 99 bytes as the 100-byte
// buffer it always lived in cut it (so a password over 93 bytes is cut).
std::string device_credentials(const std::string &password);

// The set-up every device request's handle gets: plain HTTP only, redirects
// included; no signals (requests run on worker threads too); never a proxy,
// whatever the environment says (the password would go to it); and a reply
// announced longer than reply_body_limit refused before its body.
void prepare_device_handle(CURL *handle);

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

// The upload callbacks both clients install: `file` is the open firmware file;
// `cam` the camera whose progress receiver is asked at every progress report,
// also before the first byte is sent (then with 0 %), so that a stop is seen
// while the upload still connects. A false answer, or a receiver that throws,
// aborts the transfer: the progress callback then returns non-zero.
std::size_t upload_read(char *buffer, std::size_t size, std::size_t count, void *file);
int upload_seek(void *file, curl_off_t offset, int origin);
int upload_progress(void *cam, double ultotal, double ulnow);
