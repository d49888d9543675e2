#pragma once
// Bytes from the system's random source (getrandom). Answers false when the
// source cannot give them all.

#include <cstddef>

namespace platform {
bool random_bytes(void *buffer, std::size_t length);
}
