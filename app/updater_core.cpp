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
    FetchInfo info;
    const QByteArray body = fetch(url, max_description_size, info);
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
        downloadUpdate(offered, file_name, md5);
    } else {
        debug(QStringLiteral("Newer version was not found"));
    }
    busy_ = false;
}

void UpdaterCore::downloadUpdate(const QList<int> &version, const QString &fileName,
                                 const QString &md5)
{
    debug(QStringLiteral("Downloading update file"));
    const QUrl url(url_ + QLatin1Char('/') + fileName, QUrl::TolerantMode);
    debug(QStringLiteral("Downloading from URL: ") + url.toString());
    FetchInfo info;
    const bool repeat = failed_.valid && failed_.version == version &&
                        failed_.fileName == fileName && failed_.md5 == md5;
    if (repeat) {
        info.skip_on_length = true;
        info.skip_length = failed_.length;
    }
    const QByteArray body = fetch(url, max_installer_size, info);
    if (stopping())
        return;
    if (info.skipped) {
        if (!failed_.told) {
            failed_.told = true;
            debug(QStringLiteral("Not downloading ") + fileName +
                  QStringLiteral(" again: the same installer (") +
                  (failed_.length < 0
                       ? QStringLiteral("length not given")
                       : QString::number(failed_.length) + QStringLiteral(" bytes")) +
                  QStringLiteral(") could not be taken before"));
        }
        return;
    }
    const auto remember_failure = [&] {
        failed_ = FailedOffer{true, version, fileName, md5, info.announced, false};
    };
    debug(QStringLiteral("Bytes downloaded: ") + QString::number(body.size()));
    debug(QStringLiteral("Calculating MD5 for downloaded data"));
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    // An empty body is never an installer, whatever digest the server gives.
    if (body.isEmpty() || digest != md5) {
        debug(QStringLiteral("MD5 is not correct"));
        // A wrong digest may be a server still being filled: tried again. An
        // installer over the size bound would only come again as it was.
        if (info.too_long)
            remember_failure();
        return;
    }
    debug(QStringLiteral("MD5 is correct"));
    if (!QFileInfo(updates_dir).isDir()) {
        debug(QStringLiteral("Creating 'updates' directory"));
        if (!QDir().mkdir(updates_dir)) {
            debug(QStringLiteral("Could not create 'updates' directory"));
            remember_failure();
            return;
        }
    }
    debug(QStringLiteral("Flushing downloaded data to disk"));
    if (!writeUpdate(fileName, body))
        remember_failure();
}

namespace
{

// Writes `data` under `path` through a temporary file that replaces the old
// one only when every byte reached it: QSaveFile::commit() alone may report
// success after a write that failed on a full disk, so the flush and its
// error are looked at first.
bool write_whole_file(const QString &path, const QByteArray &data, bool executable)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The launcher starts a verified installer by its path, so it needs the
    // execute right, for its owner only.
    if (executable)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    if (file.write(data) != data.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit() && QFileInfo(path).size() == data.size();
}

} // namespace

// The marker is written only after the whole installer is in place under its
// own name, and counts only once it reads back as written, so it never points
// at a missing or partial file. Without a marker no installer is left behind
// either, so that a later check can try again.
bool UpdaterCore::writeUpdate(const QString &fileName, const QByteArray &installer)
{
    const QString path = updates_dir + QLatin1Char('/') + fileName;
    if (!write_whole_file(path, installer, true)) {
        debug(QStringLiteral("Could not write ") + path);
        QFile::remove(path);
        return false;
    }
    const QByteArray name = update_files::marker_text(fileName);
    if (name.isEmpty() || !write_whole_file(marker_file, name, false) ||
        update_files::read_marker(marker_file) != fileName) {
        debug(QStringLiteral("Could not write ") + marker_file);
        if (QFileInfo(marker_file).isFile())
            QFile::remove(marker_file);
        QFile::remove(path);
        return false;
    }
    return true;
}

QByteArray UpdaterCore::fetch(const QUrl &url, qint64 limit, FetchInfo &info)
{
    QByteArray body;
    if (stopping())
        return body;
    {
        QNetworkAccessManager manager;
        QEventLoop loop;
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&info, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            info.announced = length.isValid() ? length.toLongLong() : -1;
            if (info.skip_on_length && !info.skipped && info.announced == info.skip_length) {
                info.skipped = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [&info, reply, limit](qint64 received, qint64 total) {
                             if (!info.too_long && !info.skipped &&
                                 (received > limit || total > limit)) {
                                 info.too_long = true;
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
        if (info.too_long)
            debug(QStringLiteral("Reply longer than ") + QString::number(limit) +
                  QStringLiteral(" bytes dropped"));
        else if (!stopping() && !info.skipped)
            body = reply->readAll();
        delete reply;
    }
    // Objects the manager hands to deleteLater go now, not at thread end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (body.size() > limit) {
        body.clear();
        info.too_long = true;
    }
    return body;
}
