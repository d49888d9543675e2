#pragma once
// Small helpers that many tests share.

#include <QString>
#include <QStringList>

#include <string>

// A std::string of UTF-8 as a QString, for comparisons with QCOMPARE.
QString q(const std::string &s);

// The whole of the file log, vantrell.log in the working directory; empty
// when there is none.
QString read_log();

// The lines of the file log, in the file's order, without empty ones.
QStringList log_lines();

// The texts of the file log's lines at `level` ("error", "debug", ...), in
// the file's order, without their time and level.
QStringList log_texts(const char *level);
