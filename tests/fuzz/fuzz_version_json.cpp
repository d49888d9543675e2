// The update server's version.json and the installed "./version" file, read
// the way the update checker reads them: the JSON object's three strings, the
// dotted versions and their comparison, the installer's name.

#include "app/update_files.h"
#include "app/updater_core.h"

#include "fuzz_support.h"

#include <QJsonDocument>
#include <QJsonObject>

VANTRELL_FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QJsonObject description = QJsonDocument::fromJson(body).object();
    const QList<int> offered =
        UpdaterCore::parseVersion(description.value(QLatin1String("version")).toString());
    update_files::is_plain_file_name(description.value(QLatin1String("filename")).toString());
    description.value(QLatin1String("md5")).toString().toLower();

    const QList<int> installed = UpdaterCore::parseVersion(QString::fromUtf8(body));
    fuzz::require(UpdaterCore::compareVersions(installed, installed) == 0,
                  "a version equals itself");
    const int forward = UpdaterCore::compareVersions(installed, offered);
    const int backward = UpdaterCore::compareVersions(offered, installed);
    fuzz::require(forward == -backward, "comparison is antisymmetric");
    return 0;
}
