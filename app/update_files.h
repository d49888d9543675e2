#pragma once
// The files the configurator's update checker leaves for the launcher, and the
// one rule both programs apply to the installer's name. Header only and Qt Core
// only, so that the launcher uses it without the configurator's libraries.
//
// In the working directory: "updates/<installer>" is a verified installer and
// "updates/runtoupdate" (the marker) holds exactly that installer's file name,
// in the local 8-bit encoding and without a line end. While the marker exists
// an update is pending.

#include <QByteArray>
#include <QFile>
#include <QLatin1String>
#include <QString>

namespace update_files
{

inline const QLatin1String updates_dir("updates");
inline const QLatin1String marker_name("runtoupdate");

// True for a name that can only mean a file directly inside "updates": not
// empty, not "." or "..", without a folder or drive part or any control
// character (a line end would not survive every reader of the marker), and
// not the marker itself (compared without case, as a Windows file system
// would).
inline bool is_plain_file_name(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.category() == QChar::Other_Control)
            return false;
    }
    return name.compare(marker_name, Qt::CaseInsensitive) != 0;
}

// The marker's bytes for an installer name: the name in the local 8-bit
// encoding, nothing else; empty when that encoding cannot hold the name (it
// would read back as another name).
inline QByteArray marker_text(const QString &name)
{
    const QByteArray bytes = name.toLocal8Bit();
    return QString::fromLocal8Bit(bytes) == name ? bytes : QByteArray();
}

// The installer name a marker holds, read as bytes (a text-mode read would
// drop carriage returns and so name another file); empty when the marker
// cannot be read or is longer than any file name (a marker that is no
// installer name must not be read whole). The name is not checked here.
inline QString read_marker(const QString &path)
{
    constexpr qint64 longest_marker = 4096;
    QFile marker(path);
    if (!marker.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = marker.read(longest_marker + 1);
    if (bytes.size() > longest_marker)
        return QString();
    return QString::fromLocal8Bit(bytes);
}

} // namespace update_files
