#include "launcher.h"
#include "launcher_window.h"
#include "updater_wrapper.h"

#include <QApplication>
#include <QStringList>

#include <csignal>
#include <memory>

static UpdaterWrapper updater_wrapper;

int main(int argc, char *argv[])
{
    // A message to a standard stream whose reader has gone must not end the
    // launcher before it has started the program.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication::setApplicationName(QStringLiteral("Автоматическая установка обновления"));
    QApplication app(argc, argv);
    // Taken after the application object has removed its own options
    // (-style, -platform, ...): those are the launcher's, not the program's.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2)
        return -1;

    if (updater_wrapper.isUpdatePending()) {
        std::unique_ptr<LauncherWindow> window(showWaitWindow(updater_wrapper));
        app.exec();
    }
    startApplication(arguments.at(1), arguments.mid(2));
    return 0;
}
