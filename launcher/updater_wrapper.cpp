#include "updater_wrapper.h"

#include "app/update_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace
{

QString updates_path()
{
    return QDir::currentPath() + QLatin1Char('/') + update_files::updates_dir + QLatin1Char('/');
}

} // namespace

UpdaterWrapper::UpdaterWrapper(QObject *parent) : QObject(parent)
{
    connect(&process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &UpdaterWrapper::updateProcessFinished);
    // A failed start never reports "finished". It may be reported from inside
    // start(), while the wait window is still being built, so the answer is
    // posted to the event loop, which runs only once the window is shown.
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            reportFailure();
    });
}

UpdaterWrapper::~UpdaterWrapper()
{
    // QProcess would kill an installer still running when it goes; the
    // launcher ending must never cut an installation short.
    if (process_.state() != QProcess::NotRunning)
        process_.waitForFinished(-1);
}

bool UpdaterWrapper::isUpdatePending() const
{
    return QFileInfo(updates_path() + update_files::marker_name).isFile();
}

void UpdaterWrapper::startUpdate()
{
    marker_path_ = updates_path() + update_files::marker_name;
    qDebug().noquote() << marker_path_;

    const QString name = update_files::read_marker(marker_path_);
    // The marker decides which file runs: only a file directly inside
    // "updates", as the update checker writes it.
    if (!update_files::is_plain_file_name(name)) {
        qDebug().noquote() << QStringLiteral("Marker names no installer in 'updates': ") + name;
        reportFailure();
        return;
    }
    process_.start(updates_path() + name, QStringList{QStringLiteral("/S")});
}

void UpdaterWrapper::updateProcessFinished()
{
    // A crashed installer has no exit code of its own (Qt reports the signal or
    // the system status there): only a normal exit counts.
    const bool normal = process_.exitStatus() == QProcess::NormalExit;
    const int code = normal ? process_.exitCode() : -1;
    if (normal && code == 0)
        QFile::remove(marker_path_);
    emit updateIsDone(code);
}

void UpdaterWrapper::reportFailure()
{
    QMetaObject::invokeMethod(
        this, [this] { emit updateIsDone(-1); }, Qt::QueuedConnection);
}
