#pragma once
// The wait window shown while the installer runs. Constructing it starts the
// installer through the wrapper; it closes itself when the wrapper reports
// that the installer has ended or could not be started, and ignores every
// other close request (a window manager's, Alt+F4) until then: the program
// must not start on a half-installed tree. GUI thread only.

#include <QMainWindow>

#include <memory>

class QCloseEvent;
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

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    std::unique_ptr<Ui::LauncherWindow> ui;
    bool done_ = false;
};
