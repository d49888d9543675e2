#pragma once
// The configurator's update server for tests, on 127.0.0.1 with a free port:
// "<base>/version.json" and installer files below a base path, each served
// by a reply the test sets and may change at any time. It records which path
// was asked for and when the request arrived.
//
//   FakeUpdateServer server;
//   QVERIFY(server.listen());
//   server.offer("1.0.22", "setup.exe", installer_bytes);
//   UpdaterCore core(server.base_url(), 5);
//   QTRY_COMPARE(server.count("setup.exe"), 1);
//
// Every member may be called from any thread.

#include "support/fake_http_server.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QVector>

class FakeUpdateServer final
{
  public:
    struct Hit {
        QByteArray name; // below the base path: "version.json", "setup.exe"
        QDateTime arrived;
    };

    explicit FakeUpdateServer(const QByteArray &base_path = "/tools");
    ~FakeUpdateServer();
    FakeUpdateServer(const FakeUpdateServer &) = delete;
    FakeUpdateServer &operator=(const FakeUpdateServer &) = delete;

    bool listen();
    // "http://127.0.0.1:<port>/tools"
    QString base_url() const;

    // A description offering version with the installer, and the installer
    // itself. The digest is the installer's own (in upper case) unless given.
    void offer(const QByteArray &version, const QByteArray &file_name, const QByteArray &installer,
               const QByteArray &md5 = QByteArray());
    // The reply for one name below the base path ("version.json" or a file).
    void set_reply(const QByteArray &name, const FakeReply &reply);
    // Replies for the n-th request (from 1) of that name; later ones get the
    // reply set for the name again.
    void set_reply_for(const QByteArray &name, int nth, const FakeReply &reply);

    QVector<Hit> hits() const;
    int count(const QByteArray &name) const;
    int total() const;

    FakeHttpServer &http() { return http_; }

  private:
    FakeReply answer(const FakeRequest &request);

    const QByteArray base_path_;
    mutable QMutex mutex_;
    QMap<QByteArray, FakeReply> replies_;
    QMap<QPair<QByteArray, int>, FakeReply> nth_replies_;
    QVector<Hit> hits_;
    FakeHttpServer http_;
};
