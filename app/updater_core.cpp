#include "updater_core.h"

#include "update_files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace
{

const QString version_file = QStringLiteral("./version");
const QString updates_dir = QStringLiteral("./updates");
const QString marker_file = QStringLiteral("./updates/runtoupdate");

// Plain text only: URLs, bodies and file names are never a format.
void debug(const QString &text)
{
    qDebug().noquote() << text;
}

} // namespace

UpdaterCore::UpdaterCore(const QString &url, int interval) : UpdaterCore(url, interval, Timing()) {}

UpdaterCore::UpdaterCore(const QString &url, int interval, Timing timing)
    : url_(url), interval_(interval), timing_(timing)
{
    debug(QStringLiteral("UpdaterCore constructor"));
    if (interval_ <= 0)
        return;
    next_check_ = QDateTime::currentDateTime();
    debug(QStringLiteral("Looking for current version file"));
    if (!QFileInfo(version_file).isFile())
        return;
    debug(QStringLiteral("File found."));
    QFile file(version_file);
    QString text;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        text = QString::fromLocal8Bit(file.readAll());
    version_ = parseVersion(text);
    start();
    debug(QStringLiteral("File parsed"));
}

UpdaterCore::~UpdaterCore()
{
    stop();
    wait();
}

void UpdaterCore::stop()
{
    QMutexLocker lock(&mutex_);
    stop_ = true;
    wake_.wakeAll();
    // The reply lives in the checker's thread, which waits for it in a local
    // event loop: the abort is delivered there. reply_ is cleared under the
    // same lock before the reply is deleted, and deleting it drops the call.
    if (QNetworkReply *reply = reply_)
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
}

QList<int> UpdaterCore::parseVersion(const QString &text)
{
    QString t = text.trimmed();
    t.remove(QLatin1Char(' '));
    QList<int> version;
    for (const QString &part : t.split(QLatin1Char('.'), Qt::KeepEmptyParts)) {
        bool ok = false;
        const int n = part.toInt(&ok);
        version << (ok ? n : 0);
    }
    return version;
}

int UpdaterCore::compareVersions(const QList<int> &installed, const QList<int> &offered)
{
    const int n = qMin(installed.size(), offered.size());
    for (int i = 0; i < n; ++i) {
        if (offered.at(i) > installed.at(i))
            return 1;
        if (offered.at(i) < installed.at(i))
            return -1;
    }
    return 0;
}

void UpdaterCore::run()
{
    debug(QStringLiteral("Thread is started"));
    const qint64 interval_ms = qint64(interval_) * timing_.minute.count();
    while (!stopping()) {
        const QDateTime now = QDateTime::currentDateTime();
        if (now >= next_check_) {
            // From the previous scheduled time, so that checks keep their
            // times and overdue ones catch up one look after another.
            next_check_ = next_check_.addMSecs(interval_ms);
            debug(QStringLiteral("Current timestamp: ") + now.toString() +
                  QStringLiteral(", next timestamp: ") + next_check_.toString());
            checkForUpdate();
        }
        QMutexLocker lock(&mutex_);
        if (!stopping())
            wake_.wait(&mutex_, static_cast<unsigned long>(timing_.look.count()));
    }
}

void UpdaterCore::checkForUpdate()
{
    debug(QStringLiteral("Updates checking fired"));
    if (busy_)
        return;
    if (QFileInfo(marker_file).isFile())
        return;
    busy_ = true;
    debug(QStringLiteral("Downloading version file"));
    const QUrl url(url_ + QStringLiteral("/version.json"), QUrl::TolerantMode);
    debug(QStringLiteral("Downloading from URL: ") + url.toString());
    const QByteArray body = fetch(url, max_description_size);
    if (stopping()) {
        busy_ = false;
        return;
    }
    debug(QStringLiteral("Bytes downloaded: ") + QString::number(body.size()));
    if (body.isEmpty()) {
        debug(QStringLiteral("Failed to download"));
        busy_ = false;
        return;
    }
    debug(QString::fromUtf8(body));

    const QJsonObject description = QJsonDocument::fromJson(body).object();
    const QList<int> offered = parseVersion(description.value(QLatin1String("version")).toString());
    const QString file_name = description.value(QLatin1String("filename")).toString();
    const QString md5 = description.value(QLatin1String("md5")).toString().toLower();
    debug(QStringLiteral("Parsed file name: ") + file_name + QStringLiteral(", MD5: ") + md5);
    debug(QStringLiteral("Comparing parsed version"));

    if (compareVersions(version_, offered) == 1 && update_files::is_plain_file_name(file_name) &&
        !QFileInfo(updates_dir + QLatin1Char('/') + file_name).isFile()) {
        debug(QStringLiteral("Newer version found"));
        downloadUpdate(file_name, md5);
    } else {
        debug(QStringLiteral("Newer version was not found"));
    }
    busy_ = false;
}

void UpdaterCore::downloadUpdate(const QString &fileName, const QString &md5)
{
    debug(QStringLiteral("Downloading update file"));
    const QUrl url(url_ + QLatin1Char('/') + fileName, QUrl::TolerantMode);
    debug(QStringLiteral("Downloading from URL: ") + url.toString());
    const QByteArray body = fetch(url, max_installer_size);
    if (stopping())
        return;
    debug(QStringLiteral("Bytes downloaded: ") + QString::number(body.size()));
    debug(QStringLiteral("Calculating MD5 for downloaded data"));
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    // An empty body is never an installer, whatever digest the server gives.
    if (body.isEmpty() || digest != md5) {
        debug(QStringLiteral("MD5 is not correct"));
        return;
    }
    debug(QStringLiteral("MD5 is correct"));
    if (!QFileInfo(updates_dir).isDir()) {
        debug(QStringLiteral("Creating 'updates' directory"));
        if (!QDir().mkdir(updates_dir)) {
            debug(QStringLiteral("Could not create 'updates' directory"));
            return;
        }
    }
    debug(QStringLiteral("Flushing downloaded data to disk"));
    writeUpdate(fileName, body);
}

// The marker is written only after the whole installer is in place under its
// own name, so it never points at a missing or partial file. Without a marker
// no installer is left behind either, so that the next check tries again.
bool UpdaterCore::writeUpdate(const QString &fileName, const QByteArray &installer)
{
    const QString path = updates_dir + QLatin1Char('/') + fileName;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        debug(QStringLiteral("Could not write ") + path);
        return false;
    }
    // Verified above: the launcher starts it by its path, so it needs the
    // execute right, for its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (file.write(installer) != installer.size() || !file.commit()) {
        debug(QStringLiteral("Could not write ") + path);
        return false;
    }

    QSaveFile marker(marker_file);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Text) ||
        marker.write(fileName.toLocal8Bit()) < 0 || !marker.commit()) {
        debug(QStringLiteral("Could not write ") + marker_file);
        QFile::remove(path);
        return false;
    }
    return true;
}

QByteArray UpdaterCore::fetch(const QUrl &url, qint64 limit)
{
    QByteArray body;
    if (stopping())
        return body;
    {
        QNetworkAccessManager manager;
        QEventLoop loop;
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        bool too_long = false;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [&too_long, reply, limit](qint64 received, qint64 total) {
                             if (!too_long && (received > limit || total > limit)) {
                                 too_long = true;
                                 reply->abort();
                             }
                         });
        {
            QMutexLocker lock(&mutex_);
            if (stopping())
                reply->abort();
            else
                reply_ = reply;
        }
        if (!reply->isFinished())
            loop.exec();
        {
            QMutexLocker lock(&mutex_);
            reply_ = nullptr;
        }
        if (too_long)
            debug(QStringLiteral("Reply longer than ") + QString::number(limit) +
                  QStringLiteral(" bytes dropped"));
        else if (!stopping())
            body = reply->readAll();
        delete reply;
    }
    // Objects the manager hands to deleteLater go now, not at thread end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (body.size() > limit)
        body.clear();
    return body;
}
