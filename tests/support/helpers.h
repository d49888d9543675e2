#pragma once
// Small helpers that many tests share.

#include <QString>

#include <string>

// A std::string of UTF-8 as a QString, for comparisons with QCOMPARE.
QString q(const std::string &s);

// The whole of the file log, vantrell.log in the working directory; empty
// when there is none.
QString read_log();
