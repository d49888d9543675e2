#pragma once
// Looks for a newer version of the configurator on the update server and
// leaves a verified installer with the marker in "updates" for the launcher
// (app/update_files.h). Reports only through Qt's debug output.
//
// Created and stopped in the GUI thread; the checks, fetches and file writes
// run only in its own thread. The thread starts only when the interval is
// positive and "./version" is a regular file. stop() may be called from the
// GUI thread at any time: a fetch in flight is aborted at once, no fetch
// starts and nothing is written afterwards, and wait() returns promptly. The
// destructor stops and waits as well.
//
// The base URL may be https: certificates are checked as Qt does by default.

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>

class QNetworkReply;
class QUrl;

class UpdaterCore final : public QThread
{
  public:
    // Lengths of a minute of the interval and of the pause between two looks
    // at the clock. Only tests shorten them.
    struct Timing {
        std::chrono::milliseconds minute{60000};
        std::chrono::milliseconds look{1000};
    };

    // Bodies are read whole; a longer one is dropped as if nothing came.
    static constexpr qint64 max_description_size = 64 * 1024;
    static constexpr qint64 max_installer_size = 512 * 1024 * 1024;

    // url: the server's base URL; interval: minutes between checks.
    UpdaterCore(const QString &url, int interval);
    UpdaterCore(const QString &url, int interval, Timing timing);
    ~UpdaterCore() override;

    // Thread-safe; returns at once. Follow with wait().
    void stop();

    // " 1.0.21\n" -> 1, 0, 21; "2..3" -> 2, 0, 3; "" -> 0.
    static QList<int> parseVersion(const QString &text);
    // 1 when offered is newer than installed, -1 when older, 0 when their
    // common leading elements are equal.
    static int compareVersions(const QList<int> &installed, const QList<int> &offered);

  protected:
    void run() override;

  private:
    // What one fetch saw besides the body.
    struct FetchInfo {
        // Give up as soon as the reply announces this length (-1: none).
        bool skip_on_length = false;
        qint64 skip_length = -1;
        qint64 announced = -1; // the reply's Content-Length, -1 without one
        bool too_long = false;
        bool skipped = false;
    };
    // The last installer that could not be taken (too long, or not written):
    // the same offer (version, name, digest) announced with the same length
    // is not downloaded again while the program runs.
    struct FailedOffer {
        bool valid = false;
        QList<int> version;
        QString fileName;
        QString md5;
        qint64 length = -1;
        bool told = false;
    };

    void checkForUpdate();
    void downloadUpdate(const QList<int> &version, const QString &fileName, const QString &md5);
    bool writeUpdate(const QString &fileName, const QByteArray &installer);
    QByteArray fetch(const QUrl &url, qint64 limit, FetchInfo &info);
    bool stopping() const { return stop_.load(); }

    QString url_;
    int interval_;
    QDateTime next_check_;
    bool busy_ = false;
    QList<int> version_;
    FailedOffer failed_;

    Timing timing_;
    std::atomic<bool> stop_{false};
    QMutex mutex_; // guards reply_; the pause waits on it
    QWaitCondition wake_;
    QNetworkReply *reply_ = nullptr;
};
