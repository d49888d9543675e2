#pragma once
// Pieces every libcurl client of the devices shares. Callable from any thread.

#include <curl/curl.h>

#include <string>

struct reply_status;

// The user every device request logs in as.
constexpr const char device_user[] = "admin";

// "admin:<password>" for CURLOPT_USERPWD, cut at 99 bytes as the 100-byte
// buffer it always lived in cut it (so a password over 93 bytes is cut).
std::string device_credentials(const std::string &password);

// The handle speaks plain HTTP only, redirects included, and raises no
// signals (requests run on worker threads too).
void restrict_to_http(CURL *handle);

// User text of a request refused because the device's address is no plain
// IPv4 address, the same whichever protocol the device speaks.
extern const char refused_address_text[];

// The device address comes from outside (discovery, scan, settings): only a
// strict dotted quad goes into a URL. A refusal is logged as
// "<client>::<operation> refused: ..." and stored in `status` like a failed
// transfer (code CURLE_URL_MALFORMAT); nothing is sent.
bool device_address_allowed(const std::string &ip, reply_status &status, const std::string &path,
                            const char *client, const char *operation);

// The upload callbacks both clients install: `file` is the open firmware file;
// `cam` the camera whose progress receiver gets the percentage (a false answer
// aborts the transfer: the progress callback then returns non-zero).
std::size_t upload_read(char *buffer, std::size_t size, std::size_t count, void *file);
int upload_seek(void *file, curl_off_t offset, int origin);
int upload_progress(void *cam, double ultotal, double ulnow);
