/*
 * Sends every request through the HTTP server's fallback handler into answer(), which logs the
 * request's name and arrival time under one mutex and then picks a reply. The reply set for that
 * name's n-th request comes first, then the name's general reply, else a 404 page. offer() fills
 * the general replies for version.json and for the installer file. The destructor stops the HTTP
 * server before any member is destroyed, so no handler runs on a half-destroyed object.
 */
#include "support/fake_update_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

FakeUpdateServer::FakeUpdateServer(const QByteArray &base_path) : base_path_(base_path)
{
    // No route is ever set, so every request reaches this fallback. The lambda captures this,
    // which is why the destructor must stop the server first.
    http_.set_fallback([this](const FakeRequest &request) { return answer(request); });
}

FakeUpdateServer::~FakeUpdateServer()
{
    http_.stop();
}

bool FakeUpdateServer::listen()
{
    // Port 0 lets the HTTP server pick a free port, and base_url() reads it back through port(),
    // so it is meaningful only after listen() succeeded.
    return http_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QString FakeUpdateServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(http_.port()) +
           QString::fromLatin1(base_path_);
}

void FakeUpdateServer::offer(const QByteArray &version, const QByteArray &file_name,
                             const QByteArray &installer, const QByteArray &md5)
{
    // Tested with isNull rather than isEmpty: the default argument is null and gets the computed
    // upper-case hex digest, while an explicitly given empty array is sent as an empty md5.
    const QByteArray digest =
        md5.isNull()
            ? QCryptographicHash::hash(installer, QCryptographicHash::Md5).toHex().toUpper()
            : md5;
    const QJsonObject object{{"version", QString::fromUtf8(version)},
                             {"filename", QString::fromUtf8(file_name)},
                             {"md5", QString::fromLatin1(digest)}};
    // QJsonObject keeps its keys sorted, so the text reads
    // {"filename":"setup.exe","md5":"…","version":"1.0.22"}.
    const QByteArray description = QJsonDocument(object).toJson(QJsonDocument::Compact);
    set_reply("version.json", FakeReply::json(description));
    FakeReply file;
    file.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream"));
    file.body = installer;
    set_reply(file_name, file);
}

void FakeUpdateServer::set_reply(const QByteArray &name, const FakeReply &reply)
{
    QMutexLocker lock(&mutex_);
    replies_[name] = reply;
}

void FakeUpdateServer::set_reply_for(const QByteArray &name, int nth, const FakeReply &reply)
{
    QMutexLocker lock(&mutex_);
    nth_replies_[qMakePair(name, nth)] = reply;
}

QVector<FakeUpdateServer::Hit> FakeUpdateServer::hits() const
{
    QMutexLocker lock(&mutex_);
    return hits_;
}

int FakeUpdateServer::count(const QByteArray &name) const
{
    QMutexLocker lock(&mutex_);
    int n = 0;
    for (const Hit &hit : hits_)
        n += hit.name == name;
    return n;
}

int FakeUpdateServer::total() const
{
    QMutexLocker lock(&mutex_);
    return hits_.size();
}

FakeReply FakeUpdateServer::answer(const FakeRequest &request)
{
    // Taken before locking, so time spent waiting for the mutex does not shift the recorded
    // arrival.
    const QDateTime arrived = QDateTime::currentDateTime();
    QMutexLocker lock(&mutex_);
    const QByteArray prefix = base_path_ + '/';
    // A path outside the base keeps its full text as the name, so it still shows up in hits() and
    // count().
    const QByteArray name =
        request.path.startsWith(prefix) ? request.path.mid(prefix.size()) : request.path;
    // Logged before the method and path check, so requests answered with a 404 count in total()
    // and count() too.
    hits_ << Hit{name, arrived};
    if (request.method != "GET" || !request.path.startsWith(prefix))
        return FakeReply::text("<html><body>404 Not Found</body></html>", 404);
    // The count includes this hit, so the first request of a name is 1, matching set_reply_for().
    // With a reply set for ("setup.exe", 2), only the second download gets it and the third falls
    // back to the general reply. Requests with other methods to the same name also advance the
    // count.
    int nth = 0;
    for (const Hit &hit : hits_)
        nth += hit.name == name;
    const auto special = nth_replies_.constFind(qMakePair(name, nth));
    if (special != nth_replies_.constEnd())
        return *special;
    const auto it = replies_.constFind(name);
    if (it != replies_.constEnd())
        return *it;
    return FakeReply::text("<html><body>404 Not Found</body></html>", 404);
}
