#pragma once
// The benchmarks' fake devices and clients share a password made fresh for
// each run, so none is written into the tree. Each call makes another one:
// call it once per run, and hand it to any child process that plays devices.

#include "platform/random.h"

#include <QByteArray>

inline QByteArray bench_password()
{
    unsigned char bytes[9];
    if (!platform::random_bytes(bytes, sizeof bytes))
        return QByteArrayLiteral("bench");
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
        .toBase64(QByteArray::Base64UrlEncoding);
}
