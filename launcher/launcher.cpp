#include "launcher.h"

#include "launcher_window.h"

#include <QDebug>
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
    QProcess::startDetached(program, arguments);
    QThread::sleep(1);
}
