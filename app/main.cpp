#include "device/app_settings.h"
#include "device/file_log.h"

#include <QApplication>
#include <QWidget>

#include <curl/curl.h>

int main(int argc, char *argv[])
{
    write_log(3, "Run...");
    curl_global_init(CURL_GLOBAL_ALL);
    int rc;
    {
        QApplication app(argc, argv);
        QWidget w;
        w.show();
        rc = app.exec();
    }
    app_settings.save();
    curl_global_cleanup();
    write_log(3, "...Finish");
    return rc;
}
