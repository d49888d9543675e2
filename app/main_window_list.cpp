// The main window's device table: following the selection, the background
// reads and their outcome, the rescan, the search field, sorting, the column
// menu, the marks and the device's web page.

#include "app/main_window.h"

#include "device/app_settings.h"
#include "device/cam_filter.h"
#include "device/camera.h"
#include "device/device_endpoints.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"
#include "device/jorn_model.h"
#include "ui_main_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QFont>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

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

const char link_scheme[] = "http://";

// The device agent's web page: its address on the agent's port.
QString agent_link(const QString &address)
{
    return QStringLiteral("http://%1:%2").arg(address).arg(agent_service.port);
}

// A device reports its address itself (a probe reply may even replace a
// listed device's one): its web page opens only at a plain dotted quad,
// which can add no other host, port, path or fragment to the link.
bool web_address(const QString &address)
{
    if (is_ipv4_text(address.toStdString()))
        return true;
    write_log(1, "web page not opened: \"%s\" is no IPv4 address", address.toUtf8().constData());
    return false;
}

// The password as the agent's page reads it from the fragment: only what
// would end or change a value there is encoded ("%", "&", "#", "+", "=",
// blanks and control characters); every other character stays as typed.
QString fragment_value(const QString &text)
{
    QString out;
    for (const QChar ch : text) {
        const bool special = ch == QLatin1Char('%') || ch == QLatin1Char('&') ||
                             ch == QLatin1Char('#') || ch == QLatin1Char('+') ||
                             ch == QLatin1Char('=') || ch.isSpace() ||
                             ch.category() == QChar::Other_Control;
        if (special)
            out += QString::fromLatin1(QUrl::toPercentEncoding(QString(ch)));
        else
            out += ch;
    }
    return out;
}

} // namespace

void MainWindow::fill_address_fields(const camera &d)
{
    ui->txt_ip_addr->setText(QString::fromStdString(d.field_text(camera::field_net_ip)));
    ui->txt_ip_mask->setText(QString::fromStdString(d.field_text(camera::field_net_mask)));
    ui->txt_ip_gw->setText(QString::fromStdString(d.field_text(camera::field_net_gateway)));
    ui->ip_dhcp->setChecked(d.net.dhcp != 0);
}

void MainWindow::on_currentRowChanged(QModelIndex /*p1*/, QModelIndex /*p2*/)
{
    follow_choice();
}

QModelIndex MainWindow::chosen_row() const
{
    const QItemSelectionModel *selection = ui->camlist->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), current.parent()))
        return current;
    return QModelIndex();
}

void MainWindow::follow_choice()
{
    const QModelIndex chosen = chosen_row();
    ui->btn_detect->setEnabled(chosen.isValid());
    if (!chosen.isValid()) {
        // Either the selection follows at once (the press of a click) or
        // the row was made current by focus alone and goes again.
        if (ui->camlist->currentIndex().isValid())
            QMetaObject::invokeMethod(
                this, [this] { drop_unchosen_current(); }, Qt::QueuedConnection);
        enable_controls(false, nullptr);
        // Without a device the rule above leaves it as it was; with no row
        // chosen there is nothing to activate.
        ui->btn_activate->setEnabled(false);
        selected_key.clear();
        filter_log();
        return;
    }
    // The selection and the current row both report one choice.
    const QString key = chosen.data(Qt::UserRole).toString();
    if (key == selected_key)
        return;
    show_device(key);
    filter_log();
}

void MainWindow::show_device(const QString &key)
{
    camera *d = model->find_camera(key);
    if (!d) {
        enable_controls(false, nullptr);
        selected_key.clear();
        return;
    }
    d->dump();
    // Settings read at another address than the device's present one (it
    // moved while it was not shown, or while its read failed) are not shown.
    if (!model->settings_current(key)) {
        read_into_form(*d);
    } else {
        d->set_password(ui->txt_password->text().toUtf8().toStdString());
        fill_address_fields(*d);
        enable_controls(true, d);
    }
    selected_key = key_of(*d);
}

void MainWindow::read_into_form(camera &d)
{
    d.set_password(ui->txt_password->text().toUtf8().toStdString());
    job2_thread.add_job(job2_t(job2_t::kind_normal, d));
    read_queued_for = key_of(d);
    enable_controls(false, &d);
}

void MainWindow::follow_lost_choice()
{
    if (ui->btn_detect->isEnabled() && !chosen_row().isValid())
        follow_choice();
}

void MainWindow::follow_address()
{
    if (form_key.isEmpty() || taking_read_result)
        return;
    camera *d = model->find_camera(form_key);
    if (!d || d->addr.ip == form_address)
        return;
    const std::string key = d->short_key();
    write_log(3, "%s moved from %s to %s: reading it again", key.c_str(), form_address.c_str(),
              d->addr.ip.c_str());
    // The fields are emptied and filled again from the device, whatever the
    // user typed into them: the user sees why before they change. Under the
    // key the row was chosen by, which the log's filter follows.
    screen_log(0, "%s адрес камеры сменился с %s на %s, настройки читаются заново",
               form_key.toUtf8().constData(), form_address.c_str(), d->addr.ip.c_str());
    read_into_form(*d);
}

void MainWindow::drop_unchosen_current()
{
    QItemSelectionModel *selection = ui->camlist->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && !selection->isRowSelected(current.row(), current.parent()))
        selection->clearCurrentIndex();
}

void MainWindow::forget_removed_choice(const QModelIndex &parent, int first, int last)
{
    QItemSelectionModel *selection = ui->camlist->selectionModel();
    if (!selection)
        return;
    const auto goes = [&](const QModelIndex &i) {
        return i.isValid() && i.parent() == parent && i.row() >= first && i.row() <= last;
    };
    const QModelIndexList rows = selection->selectedRows(0);
    if (goes(selection->currentIndex()) || (!rows.isEmpty() && goes(rows.first())))
        selection->clear();
}

void MainWindow::show_clicked_row(const QModelIndex &index)
{
    const QModelIndex chosen = chosen_row();
    if (!chosen.isValid() || chosen.row() != index.row())
        return;
    const QString key = chosen.data(Qt::UserRole).toString();
    if (key == read_queued_for)
        return;
    const camera *d = model->find_camera(key);
    // Shown with its settings: the fields may hold edits not saved yet.
    if (d && !d->net.empty() && ui->btn_save->isEnabled())
        return;
    show_device(key);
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
    // The read is back, whoever answered it: a click may read again.
    if (read_queued_for == QString::fromStdString(j.asked_key))
        read_queued_for.clear();

    // Taken before the merge below: whether a device was chosen and whether
    // this one is listed. What the form shows is taken again after it.
    camera *sel = selected_camera();

    if (j.other_device) {
        // Another device answered at the address the read was made for:
        // nothing of it goes into the list or the form, and the line names
        // the device the read was for, so the chosen row's filter shows it.
        screen_log(0, "%s %s", j.asked_key.c_str(),
                   camera::other_device_text(j.cam.addr.ip, k).c_str());
        // The settings its record holds may be the other device's now: the
        // next time it is shown it is read again.
        model->settings_not_current(QString::fromStdString(j.asked_key));
        // Only a job that knew its device's serial can meet another one.
        if (sel && sel->serial == j.asked_serial)
            enable_controls(false, nullptr);
        return;
    }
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
    // Without the settings read now, the job's record holds those of the
    // copy it started from: the merge takes its identity only.
    if (!j.found)
        j.cam.flags &= ~camera::flag_network;

    // Whether the form held this device before the merge, which may move it.
    const bool shown_here = form_key == QString::fromStdString(k);
    taking_read_result = true;
    model->add_camera(j.cam);
    taking_read_result = false;
    // The merge's own row is sorted and filtered again by the proxy; records
    // changed where they are stored (the operations' own reads) tell nobody,
    // and the whole table is sorted and filtered again for them here.
    filter->invalidate();

    // The merge may have filtered the chosen row out, which ended the choice:
    // the form follows the row chosen now, and only a read of that very
    // device fills it.
    camera *now = sel ? selected_camera() : nullptr;
    if (now && !camera::same_device(now->serial, now->row_key(), j.cam))
        now = nullptr;
    if (!d || !now || now->net.empty())
        return;
    if (model->settings_current(key_of(*now))) {
        // Settings read now, or earlier where the device still is.
        fill_address_fields(*now);
        enable_controls(true, now);
    } else if (shown_here) {
        // Only the identity came, from another address than the settings
        // shown were read at.
        read_into_form(*now);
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
        // The columns fit their headers again.
        header->resizeSections(QHeaderView::ResizeToContents);
        // Nothing is left to pass over: the selection goes at once.
        list_pass();
    }
}

void MainWindow::fit_rows(int first, int last)
{
    // The search fits every column anew once it has filtered.
    if (fitting_all)
        return;
    QTableView *table = ui->camlist;
    // What Qt's own fitting gives a column for a cell: the delegate's width
    // and the grid line.
    const int grid = table->showGrid() ? 1 : 0;
    const int columns = filter->columnCount();
    for (int col = 0; col < columns; ++col) {
        if (header->isSectionHidden(col))
            continue;
        int wanted = 0;
        for (int row = first; row <= last; ++row)
            wanted = std::max(wanted, cell_width(filter->index(row, col)));
        if (wanted + grid > header->sectionSize(col))
            header->resizeSection(col, wanted + grid);
    }
}

int MainWindow::cell_width(const QModelIndex &cell)
{
    // A column's texts are few (vendors, models, versions) or one per device
    // (serials, addresses): the number kept stays within a few per device,
    // and is bounded all the same.
    constexpr int kept_per_column = 20000;
    const std::size_t col = static_cast<std::size_t>(cell.column());
    if (cell_widths.size() <= col)
        cell_widths.resize(col + 1);
    QHash<QString, int> &kept = cell_widths[col];
    QString key = cell.data(Qt::DisplayRole).toString();
    if (cell.data(Qt::FontRole).value<QFont>().italic())
        key += QChar(QChar::ObjectReplacementCharacter);
    const auto it = kept.constFind(key);
    if (it != kept.constEnd())
        return *it;
    const int width = ui->camlist->sizeHintForIndex(cell).width();
    if (kept.size() >= kept_per_column)
        kept.clear();
    kept.insert(key, width);
    return width;
}

void MainWindow::fit_changed_rows(const QModelIndex &top_left, const QModelIndex &bottom_right)
{
    for (int row = top_left.row(); row <= bottom_right.row(); ++row) {
        const QModelIndex shown = filter->mapFromSource(model->index(row, 0));
        if (shown.isValid())
            fit_rows(shown.row(), shown.row());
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

    // The chosen row keeps its selection through inserts, removals, sorting
    // and filtering, and selected_key follows the choice; only a device no
    // longer listed is left to forget here. (An empty key names no device;
    // looking it up would walk the whole list.)
    if (selected_key.isEmpty() || model->row_of(selected_key) == -1) {
        selected_key.clear();
        filter_log();
    }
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
    fitting_all = true;
    filter->setFilterFixedString(text.toUpper());
    fitting_all = false;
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
    show_clicked_row(index);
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
    else {
        ui->camlist->showColumn(i);
        // Rows may have come or changed while it was hidden.
        ui->camlist->resizeColumnToContents(i);
    }
}

void MainWindow::show_context_menu(QPoint p)
{
    camera *d = selected_camera();
    if (!d)
        return;
    const QString address = QString::fromStdString(d->addr.ip);
    if (!web_address(address))
        return;
    auto *menu = new QMenu(QStringLiteral("menu"), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("http://%1").arg(address));
    if (d->has_agent())
        menu->addAction(agent_link(address));
    connect(menu, &QMenu::triggered, this, &MainWindow::on_link_open);
    menu->popup(ui->camlist->mapToGlobal(p) + QPoint(1, 21));
}

void MainWindow::on_link_open(QAction *a)
{
    QString url = a->text();
    if (!url.startsWith(QLatin1String("http")))
        return;
    const QString agent_port = QString::number(agent_service.port);
    const bool agent_page = url.endsWith(QLatin1Char(':') + agent_port);
    // Only the two links the device menu makes: the host must be the
    // address itself, so that the password goes nowhere else.
    QString host = url.mid(int(std::strlen(link_scheme)));
    if (agent_page)
        host.chop(agent_port.size() + 1); // and its ':'
    if (!url.startsWith(QLatin1String(link_scheme)) || !web_address(host))
        return;
    if (agent_page)
        url += QStringLiteral("/index.html#login=admin&password=") +
               fragment_value(ui->txt_password->text());
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void MainWindow::on_camlist_doubleClicked(QModelIndex /*index*/)
{
    camera *d = selected_camera();
    if (!d)
        return;
    const QString address = QString::fromStdString(d->addr.ip);
    if (!web_address(address))
        return;
    const QString url =
        d->has_agent() ? agent_link(address) : QStringLiteral("http://%1").arg(address);
    QAction link(url, nullptr);
    on_link_open(&link);
}
