#include "app/main_window.h"

#include "app/version.h"
#include "device/app_settings.h"
#include "device/cam_filter.h"
#include "device/camera.h"
#include "device/file_log.h"
#include "device/jorn_model.h"
#include "ui_main_window.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QListWidgetItem>
#include <QTimer>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace
{

constexpr int log_text_size = 4096;
// "HH:mm:ss " in front of every row.
constexpr int log_time_width = 9;
// How many times a row's text came in a row; 1 for a new row.
constexpr int repeat_role = Qt::UserRole + 1;
// The device table's pass after list changes comes at most this often: a
// burst of reports shares one, and the window still answers in between.
constexpr int list_pass_delay_ms = 200;

// The local time as "%H:%M:%S". Formatted by hand: QTime's own formatting
// goes through the locale and costs more than the rest of a log line.
QString log_time()
{
    const std::time_t now = std::time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return QStringLiteral("00:00:00");
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text);
}

QString shown_log_text(const QString &text)
{
    char shown[log_text_size];
    escape_log_text(text.toUtf8().constData(), shown, sizeof shown);
    return QString::fromUtf8(shown);
}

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

    // Creating the model loads the SADP library.
    model = std::make_unique<JornModel>();
    connect(model.get(), &JornModel::vLog, this, &MainWindow::exLog);

    // The count above the table keeps one width up to five digits. On a form
    // with less room than it asks for, a label of a new width shares the room
    // out again and lays the table out anew with every count: with thousands
    // of rows that costs more than listing the devices.
    QLabel *count = ui->label_camnum;
    count->setMinimumWidth(
        std::max(count->sizeHint().width(),
                 count->fontMetrics().horizontalAdvance(QStringLiteral("Найдено камер: 00000"))));

    ui->camlist->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The list gives every row a font whose italic flag is set, either way.
    // With the table's own font flagged upright as well, an upright row's
    // font is the table's and Qt takes it as it is, instead of making a new
    // font for every cell it measures and paints. The other attributes still
    // follow the application's font.
    QFont upright = ui->camlist->font();
    upright.setItalic(false);
    ui->camlist->setFont(upright);
    header = ui->camlist->horizontalHeader();
    // The columns fit their contents, fitted here rather than by Qt: a new
    // or changed row widens a column that its text no longer fits
    // (fit_rows), and the search and an emptied list fit them anew. Qt's own
    // fitting measures up to a thousand rows of every column at each layout
    // of the table, and every report re-sorts its row, which lays the table
    // out again. Fixed, like a fitted section, to the user.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionClicked, this, &MainWindow::on_header_clicked);
    connect(header, &QHeaderView::customContextMenuRequested, this, &MainWindow::on_camlist_rclick);

    filter = std::make_unique<CamFilter>();
    filter->setSourceModel(model.get());
    filter->setDynamicSortFilter(true);
    filter->setSortRole(Qt::DisplayRole);
    // Before the view connects its own handler, which in single selection
    // would select the neighbour of a removed chosen row.
    connect(filter.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &MainWindow::forget_removed_choice);
    ui->camlist->setModel(filter.get());
    header->resizeSections(QHeaderView::ResizeToContents);
    connect(filter.get(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { fit_rows(first, last); });
    // The form turned sorting on before there was a model, so the header's
    // indicator named a column nothing was sorted by: sort by the serial
    // number, the list's own order, so that the rows agree with it.
    ui->camlist->sortByColumn(1, Qt::AscendingOrder);

    connect(model.get(), &JornModel::cameraNew, this, &MainWindow::on_add_camera);
    list_pass_timer = new QTimer(this);
    list_pass_timer->setObjectName(QStringLiteral("list_pass_timer"));
    list_pass_timer->setSingleShot(true);
    list_pass_timer->setInterval(list_pass_delay_ms);
    connect(list_pass_timer, &QTimer::timeout, this, &MainWindow::list_pass);
    connect(ui->camlist->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::on_currentRowChanged);
    // A row is chosen once it is selected and current, in whichever order Qt
    // reports the two; a reset (rescan) ends the choice without either.
    connect(ui->camlist->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::follow_choice);
    connect(filter.get(), &QAbstractItemModel::modelReset, this, &MainWindow::follow_choice);
    connect(filter.get(), &QAbstractItemModel::layoutChanged, this,
            &MainWindow::follow_lost_choice);
    // After the proxy's own handler, which may filter the chosen row out or
    // move it.
    connect(model.get(), &QAbstractItemModel::dataChanged, this, &MainWindow::follow_address);
    connect(model.get(), &QAbstractItemModel::dataChanged, this, &MainWindow::fit_changed_rows);

    ui->btn_filename->setMaximumWidth(20);

    // The reader emits on its own thread: the slot runs queued in this one.
    connect(&job2_thread, &ThreadJob2::job2_finished, this, &MainWindow::on_job2_finished);
    job2_thread.start(QThread::InheritPriority);

    ui->camlist->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->camlist, &QWidget::customContextMenuRequested, this,
            &MainWindow::show_context_menu);

    enable_controls(false, nullptr);

    ui->txt_password->setText(app_settings.password);

    screen_log(2, "Version: v%d.%d.%d Build date: %s %s", version_major, version_minor,
               version_build, __DATE__, __TIME__);

    start_search();

    if (app_settings.multi == 0) {
        ui->camlist->hideColumn(0);
        ui->btn_multi->hide();
        ui->btn_multi_file->hide();
    }

    log_filter = true;
}

MainWindow::~MainWindow()
{
    // The background reader reports to this window: it ends first.
    job2_thread.stop();
    job2_thread.wait();

    // Nothing the model or the view tells from here on may reach the slots,
    // whose widgets are going.
    disconnect(model.get(), nullptr, this, nullptr);
    disconnect(filter.get(), nullptr, this, nullptr);
    if (QItemSelectionModel *selection = ui->camlist->selectionModel())
        disconnect(selection, nullptr, this, nullptr);

    ui.reset();
    // The proxy goes before its source; the model stops both discovery
    // threads and the SADP library, so no report arrives afterwards.
    filter.reset();
    model.reset();
    // The job threads go with the members, the reader first.
}

void MainWindow::start_search()
{
    struct method {
        int enabled;
        int type;
        const char *name;
    };
    const method methods[] = {
        {app_settings.SSDP, JornModel::discovery_probe, "SSDP"},
        {app_settings.SADP, JornModel::discovery_sadp, "SADP"},
        {app_settings.AgentMirvo, JornModel::discovery_agent, "AgentMirvo"},
    };
    for (const method &m : methods) {
        if (!m.enabled)
            continue;
        if (model->start_discovery(m.type))
            screen_log(2, "Запущен поиск по протоколу %s с интервалом %d сек.", m.name,
                       app_settings.Interval);
        else if (m.type == JornModel::discovery_sadp)
            screen_log(0, "Ошибка запуска поиска по протоколу %s %s", m.name,
                       model->sadp_error().toUtf8().constData());
        else
            screen_log(0, "Ошибка запуска поиска по протоколу %s", m.name);
    }
}

void MainWindow::enable_controls(bool enable, camera *cam)
{
    for (QWidget *w :
         {static_cast<QWidget *>(ui->btn_save), static_cast<QWidget *>(ui->btn_flush),
          static_cast<QWidget *>(ui->btn_reboot), static_cast<QWidget *>(ui->btn_reset)})
        w->setEnabled(enable);

    if (cam)
        ui->btn_activate->setEnabled(cam->src == camera::src_sadp && cam->activated == 0 &&
                                     app_settings.SADP != 0);

    if (!cam || !enable) {
        ui->txt_ip_addr->setText(QString());
        ui->txt_ip_mask->setText(QString());
        ui->txt_ip_gw->setText(QString());
        ui->ip_dhcp->setChecked(false);
    }

    const bool address = cam && !cam->net.empty() && cam->net.dhcp == 0;
    ui->txt_ip_addr->setEnabled(address);
    ui->txt_ip_mask->setEnabled(address);
    ui->txt_ip_gw->setEnabled(address);

    ui->ip_dhcp->setEnabled(enable);
    ui->btn_format_sd->setEnabled(cam && enable && cam->proto == camera::proto_agent);

    for (QWidget *w :
         {static_cast<QWidget *>(ui->btn_filename), static_cast<QWidget *>(ui->txt_filename),
          static_cast<QWidget *>(ui->label), static_cast<QWidget *>(ui->label_2),
          static_cast<QWidget *>(ui->label_4), static_cast<QWidget *>(ui->label_5),
          static_cast<QWidget *>(ui->label_6), static_cast<QWidget *>(ui->label_7)})
        w->setEnabled(enable);

    // Enabled for a device, the form holds what was read from it where it is
    // now; the callers fill the fields from that record first.
    const bool shown = enable && cam;
    form_key = shown ? QString::fromStdString(cam->short_key()) : QString();
    form_address = shown ? cam->addr.ip : std::string();
}

QString MainWindow::selected_row_key() const
{
    const QModelIndexList rows = ui->camlist->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return QString();
    return filter->mapToSource(rows.first()).data(Qt::UserRole).toString();
}

camera *MainWindow::selected_camera()
{
    const QString key = selected_row_key();
    if (key.isEmpty())
        return nullptr;
    camera *c = model->find_camera(key);
    if (c)
        c->set_password(ui->txt_password->text().toUtf8().toStdString());
    return c;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    app_settings.password = ui->txt_password->text();
    QMainWindow::closeEvent(event);
}

void MainWindow::screen_log(int level, const char *format, ...)
{
    char formatted[log_text_size];
    va_list args;
    va_start(args, format);
    vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    // The row shows what the file line holds: keys and texts from the
    // network escaped, cut on a whole character (the buffers are of one size).
    char buffer[log_text_size];
    escape_log_text(formatted, buffer, sizeof buffer);

    const QString time = log_time();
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
            // The filter is not applied to the new text: the next pass looks
            // at every row again.
            log_rows_known = false;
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

    // Scrolling lays out every row of the log at once. Queued, the lines of
    // a burst (one per device found) share one scroll.
    if (!log_scroll_queued) {
        log_scroll_queued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                log_scroll_queued = false;
                ui->list_log->scrollToBottom();
            },
            Qt::QueuedConnection);
    }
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
    if (!log_filter) {
        // Rows added now are left as they come.
        log_rows_known = false;
        return;
    }
    QListWidget *list = ui->list_log;
    const int count = list->count();
    // Rows only come at the end and leave at the front, so with the same key
    // only the newest row can be out of step.
    const int first = log_rows_known && log_rows_key == selected_key ? std::max(0, count - 1) : 0;
    // The rows name the key as they show it, escaped.
    const QString shown_key = shown_log_text(selected_key);
    for (int i = first; i < count; ++i) {
        QListWidgetItem *item = list->item(i);
        const bool hide = !shown_key.isEmpty() && !item->text().contains(shown_key);
        // Each change asks the list for a new layout: rows that keep their
        // state are left alone.
        if (item->isHidden() != hide)
            item->setHidden(hide);
    }
    log_rows_known = true;
    log_rows_key = selected_key;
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
