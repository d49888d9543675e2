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
