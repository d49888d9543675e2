// The main window's device table: following the selection, the background
// reads and their outcome, the rescan, the search field, sorting, the column
// menu, the marks and the device's web page.

#include "app/main_window.h"

#include "device/app_settings.h"
#include "device/cam_filter.h"
#include "device/camera.h"
#include "device/file_log.h"
#include "device/jorn_model.h"
#include "ui_main_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>
#include <QUrl>

namespace
{

const char *source_name(int source)
{
    switch (source) {
    case camera::src_sadp:
        return "SADP";
    case camera::src_probe:
        return "SSDP";
    case camera::src_agent:
        return "AgentMirvo";
    case camera::src_scan:
        return "Сканирование";
    default:
        return "undef";
    }
}

QString key_of(const camera &c)
{
    return QString::fromStdString(c.short_key());
}

} // namespace

void MainWindow::fill_address_fields(const camera &d)
{
    ui->txt_ip_addr->setText(QString::fromStdString(d.field_text(9)));
    ui->txt_ip_mask->setText(QString::fromStdString(d.field_text(10)));
    ui->txt_ip_gw->setText(QString::fromStdString(d.field_text(11)));
    ui->ip_dhcp->setChecked(d.net.dhcp != 0);
}

void MainWindow::on_currentRowChanged(QModelIndex p1, QModelIndex /*p2*/)
{
    ui->btn_detect->setEnabled(ui->camlist->selectionModel()->hasSelection() || p1.row() != -1);

    const QVariant key = p1.data(Qt::UserRole);
    if (key.userType() == QMetaType::QString) {
        camera *d = model->find_camera(key.toString());
        if (d) {
            d->dump();
            d->set_password(ui->txt_password->text().toUtf8().toStdString());
            if (d->net.empty()) {
                job2_thread.add_job(job2_t(job2_t::kind_normal, *d));
                enable_controls(false, d);
            } else {
                fill_address_fields(*d);
                enable_controls(true, d);
            }
            selected_key = key_of(*d);
        } else {
            enable_controls(false, nullptr);
            selected_key.clear();
        }
    }
    filter_log();
}

void MainWindow::on_btn_detect_clicked()
{
    camera *d = selected_camera();
    if (!d)
        return;
    d->dump();
    job2_thread.add_job(job2_t(job2_t::kind_forced, *d));
}

void MainWindow::on_job2_finished(job2_t j)
{
    const std::string k = j.cam.short_key();
    const int code = j.cam.status_code();

    write_log(4, "MainWindow on_job2_finished %s result=%d sel=%s", k.c_str(), j.found,
              selected_row_key().toUtf8().constData());

    // Both are taken before the merge below.
    camera *sel = selected_camera();
    camera *d = model->find_camera(QString::fromStdString(k));

    switch (code) {
    case 2:
        screen_log(0, "%s Несовместимая версия AgentMirvo", k.c_str());
        break;
    case 401:
        screen_log(0, "%s Неверный пароль пользователя", k.c_str());
        break;
    case 0:
        screen_log(0, "%s Ошибка соединения %s", k.c_str(), j.cam.addr.ip.c_str());
        break;
    default:
        screen_log(j.found ? 1 : 0, "%s Получение сетевых настроек %s", k.c_str(),
                   j.cam.strerror().c_str());
        break;
    }

    if (!j.found && code != 2) {
        if (sel && sel->short_key() == k)
            enable_controls(false, nullptr);
        return;
    }

    model->add_camera(j.cam);
    filter->invalidate();

    if (d && sel && d->short_key() == sel->short_key() && !sel->net.empty()) {
        fill_address_fields(*sel);
        enable_controls(true, sel);
    }
}

void MainWindow::on_add_camera(int count, QString s, int source)
{
    ui->label_camnum->setText(QStringLiteral("Найдено камер: %1").arg(count));

    if (count != 0) {
        if (!s.isEmpty())
            screen_log(2, "%s: Найдена камера %s", source_name(source), s.toUtf8().constData());
        list_changed();
    } else {
        enable_controls(false, nullptr);
        // Nothing is left to pass over: the selection goes at once.
        list_pass();
    }
}

void MainWindow::list_changed()
{
    if (!list_pass_timer->isActive())
        list_pass_timer->start();
}

void MainWindow::list_pass()
{
    list_pass_timer->stop();
    if (model->rowCount() != 0) {
        filter->invalidate();
        header->resizeSections(QHeaderView::ResizeToContents);
    }

    const int row = model->row_of(selected_key);
    if (row == -1) {
        selected_key.clear();
        filter_log();
        return;
    }
    const QModelIndex index = filter->mapFromSource(model->index(row, 0));
    if (index.isValid())
        ui->camlist->selectRow(index.row());
}

void MainWindow::on_btn_scan_clicked()
{
    selected_key.clear();
    filter_log();
    ui->btn_multi->setEnabled(false);
    ui->btn_multi_file->setEnabled(false);
    ui->txt_search->setText(QString());
    filter->invalidate();
    model->rescan();
}

void MainWindow::on_txt_search_textChanged(QString text)
{
    filter->setFilterFixedString(text.toUpper());
    header->resizeSections(QHeaderView::ResizeToContents);
}

void MainWindow::on_header_clicked(int p)
{
    filter->sort(p, header->sortIndicatorOrder());
}

void MainWindow::on_camlist_clicked(QModelIndex index)
{
    const QModelIndex source = filter->mapToSource(index);
    if (source.isValid() && source.column() == 0)
        model->toggle_selected(source.row());
    const bool marked = model->selected_count() != 0;
    ui->btn_multi->setEnabled(marked);
    ui->btn_multi_file->setEnabled(marked);
}

void MainWindow::on_camlist_rclick(QPoint pt)
{
    auto *menu = new QMenu(QStringLiteral("hmenu"), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const int columns = model->columnCount();
    for (int i = 1; i < columns; ++i) {
        QAction *a = menu->addAction(model->headerData(i, Qt::Horizontal).toString());
        a->setData(i);
        a->setCheckable(true);
        a->setChecked(ui->camlist->columnWidth(i) != 0);
    }
    connect(menu, &QMenu::triggered, this, &MainWindow::on_hcolumn_visible);
    menu->popup(ui->camlist->mapToGlobal(pt));
}

void MainWindow::on_hcolumn_visible(QAction *a)
{
    bool ok = false;
    const int i = a->data().toInt(&ok);
    if (!ok)
        return;
    if (ui->camlist->columnWidth(i) != 0)
        ui->camlist->hideColumn(i);
    else
        ui->camlist->showColumn(i);
}

void MainWindow::show_context_menu(QPoint p)
{
    camera *d = selected_camera();
    if (!d)
        return;
    const QString address = QString::fromStdString(d->addr.ip);
    auto *menu = new QMenu(QStringLiteral("menu"), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("http://%1").arg(address));
    if (d->has_agent())
        menu->addAction(QStringLiteral("http://%1:8080").arg(address));
    connect(menu, &QMenu::triggered, this, &MainWindow::on_link_open);
    menu->popup(ui->camlist->mapToGlobal(p) + QPoint(1, 21));
}

void MainWindow::on_link_open(QAction *a)
{
    QString url = a->text();
    if (!url.startsWith(QLatin1String("http")))
        return;
    if (url.endsWith(QLatin1String("8080"))) {
        // Percent-encoded, so that "&", "#" or "%" in a password reach the page
        // as typed instead of ending or changing the value.
        url += QStringLiteral("/index.html#login=admin&password=") +
               QString::fromLatin1(QUrl::toPercentEncoding(ui->txt_password->text()));
    }
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void MainWindow::on_camlist_doubleClicked(QModelIndex /*index*/)
{
    camera *d = selected_camera();
    if (!d)
        return;
    const QString address = QString::fromStdString(d->addr.ip);
    const QString url = d->has_agent() ? QStringLiteral("http://%1:8080").arg(address)
                                       : QStringLiteral("http://%1").arg(address);
    QAction link(url, nullptr);
    on_link_open(&link);
}
