/*
 * Replaces curl_easy_init: while curl_easy_init_fails is set it returns null; otherwise it
 * forwards to the next definition, which dlsym(RTLD_NEXT) finds once.
 */
#include "failing_curl_init.h"

#include <curl/curl.h>

#include <dlfcn.h>

std::atomic<bool> curl_easy_init_fails{false};

extern "C" CURL *curl_easy_init(void)
{
    if (curl_easy_init_fails.load())
        return nullptr;
    using init_function = CURL *(*)(void);
    static const auto libcurl_init =
        reinterpret_cast<init_function>(dlsym(RTLD_NEXT, "curl_easy_init"));
    return libcurl_init ? libcurl_init() : nullptr;
}
