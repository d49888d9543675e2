#include "app/main_window.h"

#include "app/version.h"
#include "device/app_settings.h"
#include "device/file_log.h"
#include "ui_main_window.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QHeaderView>
#include <QListWidgetItem>
#include <QTime>

#include <cstdarg>
#include <cstdio>

namespace
{

constexpr int log_text_size = 4096;
// "HH:mm:ss " in front of every row.
constexpr int log_time_width = 9;
// How many times a row's text came in a row; 1 for a new row.
constexpr int repeat_role = Qt::UserRole + 1;

const char *log_prefix(int level)
{
    switch (level) {
    case 0:
        return "[error]";
    case 1:
        return "[ok]";
    case 2:
        return "[info]";
    default:
        return "";
    }
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    // The job threads are members and are built before this body runs.
    ui->setupUi(this);

    // The device list model is created here, its vLog going to exLog.

    ui->camlist->setSelectionBehavior(QAbstractItemView::SelectRows);
    header = ui->camlist->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The header's section clicks and its context menu are connected here.

    // The sorting and filtering proxy is set as camlist's model here, then
    // the model's cameraNew and the selection model's currentRowChanged are
    // connected.

    ui->btn_filename->setMaximumWidth(20);

    // The background reader's job2_finished is connected and the reader
    // started here.

    ui->camlist->setContextMenuPolicy(Qt::CustomContextMenu);
    // The device menu is connected here, then the single-device controls
    // start disabled (no device selected).

    ui->txt_password->setText(app_settings.password);

    screen_log(2, "Version: v%d.%d.%d Build date: %s %s", version_major, version_minor,
               version_build, __DATE__, __TIME__);

    // The discovery methods the settings enable are started here.

    if (app_settings.multi == 0) {
        ui->camlist->hideColumn(0);
        ui->btn_multi->hide();
        ui->btn_multi_file->hide();
    }

    log_filter = true;
}

MainWindow::~MainWindow()
{
    // The background reader is stopped and waited for first: it reports to
    // this window.
    ui.reset();
    // Then the proxy and the device list model go, which stops discovery.
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    app_settings.password = ui->txt_password->text();
    QMainWindow::closeEvent(event);
}

void MainWindow::screen_log(int level, const char *format, ...)
{
    char buffer[log_text_size];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    write_log(0, "%s %s", log_prefix(level), buffer);

    const QString text = QString::fromUtf8(buffer);
    QListWidget *list = ui->list_log;

    if (list->count() > 0) {
        QListWidgetItem *last = list->item(list->count() - 1);
        const QString last_text = last->text();
        if (last_text.endsWith(text)) {
            // The counter is kept with the row rather than read back from
            // its text, so a text that itself begins with "[n] " counts right.
            const int count = last->data(repeat_role).toInt();
            if (count > 1)
                last->setText(QStringLiteral("%1 [%2] %3").arg(time).arg(count + 1).arg(text));
            else
                last->setText(QStringLiteral("%1 [2] %2").arg(time, last_text.mid(log_time_width)));
            last->setData(repeat_role, count > 1 ? count + 1 : 2);
            return;
        }
    }

    auto *item = new QListWidgetItem(time + QLatin1Char(' ') + text);
    item->setData(repeat_role, 1);
    if (level == 0)
        item->setForeground(QBrush(QColor(221, 0, 0)));
    else if (level == 1)
        item->setForeground(QBrush(QColor(0, 128, 128)));
    list->addItem(item);

    if (list->count() > app_settings.loglimit)
        delete list->takeItem(0);

    list->scrollToBottom();
    filter_log();
}

void MainWindow::exLog(int level, QString msg)
{
    if (level < 0 || level > 2)
        level = 2;
    screen_log(level, "%s", msg.toUtf8().constData());
}

void MainWindow::filter_log()
{
    if (!log_filter)
        return;
    QListWidget *list = ui->list_log;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        item->setHidden(!selected_key.isEmpty() && !item->text().contains(selected_key));
    }
}

void MainWindow::on_btn_log_clicked()
{
    if (ui->list_log->isHidden()) {
        ui->btn_log->setText(tr("Свернуть"));
        ui->list_log->show();
    } else {
        ui->btn_log->setText(tr("Развернуть"));
        ui->list_log->hide();
    }
}

void MainWindow::on_btn_log_clear_clicked()
{
    ui->list_log->clear();
}
