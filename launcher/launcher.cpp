#include "launcher.h"

#include "launcher_window.h"

#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>

LauncherWindow *showWaitWindow(UpdaterWrapper &wrapper)
{
    auto *window = new LauncherWindow(nullptr, wrapper);
    window->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setFixedSize(window->size());
    window->statusBar()->hide();
    if (auto *bar = window->findChild<QToolBar *>(QStringLiteral("mainToolBar")))
        window->removeToolBar(bar);
    window->show();
    return window;
}

void startApplication(const QString &program, const QStringList &arguments)
{
    qDebug().noquote() << QStringLiteral("Starting up application: ") + program;
    // A name without a folder, as a shortcut in the installation folder gives
    // it, means the file in the working directory, never one found on PATH.
    const QString path = QDir::current().absoluteFilePath(program);
    QProcess::startDetached(path, arguments);
    QThread::sleep(1);
}
