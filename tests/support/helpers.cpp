/*
 * Reads the file log afresh on every call, so a test sees exactly what had been written up to that
 * moment.
 */
#include "support/helpers.h"

#include <QFile>

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

QString read_log()
{
    QFile f(QStringLiteral("vantrell.log"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QStringList log_lines()
{
    return read_log().split('\n', Qt::SkipEmptyParts);
}

QStringList log_texts(const char *level)
{
    // For level "error" the tag is "] [error] ". Only the text after it is kept, and lines without
    // the tag are skipped.
    const QString tag = QStringLiteral("] [%1] ").arg(QLatin1String(level));
    QStringList out;
    for (const QString &line : log_lines()) {
        const int at = line.indexOf(tag);
        if (at >= 0)
            out << line.mid(at + tag.size());
    }
    return out;
}
