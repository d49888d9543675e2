#pragma once
// Runs the installer that the configurator's update checker left in
// "updates" of the current directory. GUI thread only; the launcher has
// exactly one instance, a static object.

#include <QObject>
#include <QProcess>
#include <QString>

class UpdaterWrapper final : public QObject
{
    Q_OBJECT

  public:
    explicit UpdaterWrapper(QObject *parent = nullptr);
    // Waits for an installer still running instead of killing it.
    ~UpdaterWrapper() override;

    // The marker "updates/runtoupdate" exists and is a regular file.
    bool isUpdatePending() const;

    // Reads the marker and starts the installer it names with "/S". Whatever
    // happens, updateIsDone follows exactly once, always from the event loop:
    // with the installer's exit code, or with -1 when the installer crashed,
    // could not be started or the marker names no plain file in "updates".
    // Only an installer that exits normally with 0 removes the marker.
    void startUpdate();

  signals:
    void updateIsDone(int exitCode);

  public slots:
    void updateProcessFinished();

  private:
    void reportFailure();

    QProcess process_;
    QString marker_path_;
};
