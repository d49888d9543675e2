#pragma once
// The wait window shown while the installer runs. Constructing it starts the
// installer through the wrapper; it closes itself when the wrapper reports
// that the installer has ended or could not be started. GUI thread only.

#include <QMainWindow>

#include <memory>

class UpdaterWrapper;

namespace Ui
{
class LauncherWindow;
}

class LauncherWindow final : public QMainWindow
{
    Q_OBJECT

  public:
    LauncherWindow(QWidget *parent, UpdaterWrapper &wrapper);
    ~LauncherWindow() override;

  public slots:
    void updateIsDone(int exitCode);

  private:
    std::unique_ptr<Ui::LauncherWindow> ui;
};
