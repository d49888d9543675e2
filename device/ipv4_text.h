#pragma once
// The rules for the address texts a user or a device gives: which text may
// go into a request URL, and which numbers make a network mask and a subnet.
//
// Device addresses arrive from outside (discovery datagrams, the SADP record,
// the address-range scan, the settings file). Before such a text is formatted
// into "http://%s:%d/...", it must be a plain dotted-quad IPv4 address, so
// that it can never add a port, a path, a user part or a fragment to the URL.

#include <cstdint>
#include <string>

// True only for four decimal numbers 0..255 separated by single dots: one to
// three digits each, no leading zero (except "0" itself), no sign, no blank,
// nothing before or after. Pure function, callable from any thread.
bool is_ipv4_text(const std::string &text);

// What platform::ipv4_from_text() answers for a text that is no address
// (INADDR_NONE); "255.255.255.255" converts to it too.
constexpr std::uint32_t no_address = 0xFFFFFFFFu;

// True for a host-order mask whose base-2 numeral, written without leading
// zeros, is a run of ones followed by a run of zeros: 255.255.255.0 passes,
// and so does 0.0.255.0; all ones and all zeros do not. Any thread.
bool is_mask(std::uint32_t mask);

// True when the two host-order addresses agree in every bit of the mask.
// Any thread.
bool same_subnet(std::uint32_t address, std::uint32_t gateway, std::uint32_t mask);
