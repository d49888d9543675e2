#include "app/main_window.h"
#include "app/updater_core.h"
#include "app/version.h"
#include "app/window_placement.h"
#include "device/app_settings.h"
#include "device/file_log.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <curl/curl.h>

#include <csignal>
#include <memory>

namespace
{

void place_and_show(QWidget &window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const window_placement p =
        place_window(area, saved_window_from(app_settings), shown_size(window));
    window.setGeometry(p.geometry);
    if (p.maximised)
        window.showMaximized();
    else
        window.show();
}

} // namespace

int main(int argc, char *argv[])
{
    // A write to a pipe whose reader has gone (the ">>> " line of a network
    // save on a piped standard output, a message on standard error) must
    // fail with EPIPE, not end the program; libcurl guards only its sockets.
    std::signal(SIGPIPE, SIG_IGN);
    write_log(3, "Run...");
    // Also what the discovery sockets rely on; a failure shows up there.
    curl_global_init(CURL_GLOBAL_ALL);

    int rc = 0;
    {
        QApplication app(argc, argv);
        auto window = std::make_unique<MainWindow>();
        window->setWindowTitle(QString::asprintf("Конфигуратор IP-ЙОРН и камер v%d.%d.%d",
                                                 version_major, version_minor, version_build));
        place_and_show(*window);

        // Decides itself whether it checks: no thread without ./version or
        // with an interval that is not positive.
        auto updater = std::make_unique<UpdaterCore>(app_settings.url, app_settings.search_interval);

        rc = app.exec();

        // The password field was copied into the settings when the window closed.
        store_window_state(app_settings, window->geometry(), window->isMaximized());
        app_settings.save();

        // A request in flight is aborted; nothing is written after this.
        updater->stop();
        updater->wait();
        updater.reset();

        // Stops the background reader and discovery: no thread of ours runs after this.
        window.reset();
        curl_global_cleanup();
        write_log(3, "...Finish");
    }
    return rc;
}
