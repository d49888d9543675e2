#pragma once
// Lets a test make libcurl's curl_easy_init fail, as it does when memory runs
// out: the test executable defines the function itself, so every caller
// linked into it (the device clients included) gets this one, which hands
// over to libcurl's own unless told to fail.

#include <atomic>

extern std::atomic<bool> curl_easy_init_fails;
