#pragma once
// Pieces every libcurl client of the devices shares. Callable from any thread.

#include <curl/curl.h>

#include <string>

// The user every device request logs in as.
constexpr const char device_user[] = "admin";

// "admin:<password>" for CURLOPT_USERPWD, cut at 99 bytes as the 100-byte
// buffer it always lived in cut it (so a password over 93 bytes is cut).
std::string device_credentials(const std::string &password);

// The handle speaks plain HTTP only, redirects included, and raises no
// signals (requests run on worker threads too).
void restrict_to_http(CURL *handle);
