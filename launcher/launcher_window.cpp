/*
 * Builds the wait window from its form, connects it to the wrapper's end signal and starts the
 * installer; the window refuses every close until that signal arrives.
 */
#include "launcher_window.h"

#include "ui_launcher_window.h"
#include "updater_wrapper.h"

#include <QCloseEvent>

LauncherWindow::LauncherWindow(QWidget *parent, UpdaterWrapper &wrapper)
    : QMainWindow(parent), ui(std::make_unique<Ui::LauncherWindow>())
{
    ui->setupUi(this);
    connect(&wrapper, &UpdaterWrapper::updateIsDone, this, &LauncherWindow::updateIsDone);
    wrapper.startUpdate();
}

LauncherWindow::~LauncherWindow() = default;

void LauncherWindow::updateIsDone(int exitCode)
{
    Q_UNUSED(exitCode)
    done_ = true;
    close();
}

void LauncherWindow::closeEvent(QCloseEvent *event)
{
    if (!done_) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
