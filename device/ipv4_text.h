#pragma once
// The one rule for an address text that may go into a request URL.
//
// Device addresses arrive from outside (discovery datagrams, the SADP record,
// the address-range scan, the settings file). Before such a text is formatted
// into "http://%s:%d/...", it must be a plain dotted-quad IPv4 address, so
// that it can never add a port, a path, a user part or a fragment to the URL.

#include <string>

// True only for four decimal numbers 0..255 separated by single dots: one to
// three digits each, no leading zero (except "0" itself), no sign, no blank,
// nothing before or after. Pure function, callable from any thread.
bool is_ipv4_text(const std::string &text);
