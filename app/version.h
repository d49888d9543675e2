#pragma once
// The program's version, taken from the project version of the build.

constexpr int version_major = VANTRELL_VERSION_MAJOR;
constexpr int version_minor = VANTRELL_VERSION_MINOR;
constexpr int version_build = VANTRELL_VERSION_BUILD;
