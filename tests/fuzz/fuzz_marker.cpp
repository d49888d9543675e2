// The update marker "updates/runtoupdate" as the launcher reads it: the whole
// file in the local 8-bit encoding names the installer it runs. Whatever the
// marker holds, a name that is accepted must mean a file directly inside
// "updates".

#include "app/update_files.h"

#include "fuzz_support.h"

#include <QFileInfo>

VANTRELL_FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name =
        QString::fromLocal8Bit(reinterpret_cast<const char *>(data), static_cast<int>(size));
    if (!update_files::is_plain_file_name(name))
        return 0;
    const QString updates = QDir::current().absoluteFilePath(update_files::updates_dir);
    const QFileInfo installer(updates + QLatin1Char('/') + name);
    fuzz::require(installer.absolutePath() == updates, "the installer lies inside updates");
    fuzz::require(installer.fileName() == name, "the installer is the file the marker names");
    fuzz::require(name.compare(update_files::marker_name, Qt::CaseInsensitive) != 0,
                  "the marker never names itself");
    return 0;
}
