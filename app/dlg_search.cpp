/*
 * Checks the password and the address range, then runs ThreadSearch as a stack object while
 * DlgProgress runs modally, and waits for the worker afterwards. The progress dialog's result
 * picks the path: nonzero stops the worker and keeps the table's old result, while zero hands the
 * scan's cameras to SearchModel, which the table shows through SearchFilter. The add buttons turn
 * rows back into camera records through the model by their column-0 key and emit each one through
 * put_camera.
 */
#include "app/dlg_search.h"

#include "app/dlg_progress.h"
#include "app/message_box.h"
#include "device/app_settings.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"
#include "device/search_filter.h"
#include "device/search_model.h"
#include "device/thread_search.h"
#include "platform/udp_socket.h"
#include "ui_dlg_search.h"

#include <QHeaderView>
#include <QShowEvent>

#include <cstdint>
#include <utility>

namespace
{

// The widest range one scan may cover: end - start, so 1025 addresses.
constexpr std::uint32_t max_span = 1024;

QString dotted(std::uint32_t address)
{
    char text[16];
    platform::ipv4_to_text(address, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

DlgSearch::DlgSearch(QWidget *parent, const QString &password)
    : QDialog(parent), ui(new Ui::DlgSearch), model(new SearchModel), filter(new SearchFilter)
{
    // setupUi connects the three button slots by name.
    ui->setupUi(this);
    // Removes the system menu and the minimize, maximize and help buttons from the flags the form
    // set.
    setWindowFlags(windowFlags() &
                   ~(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                     Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));

    ui->tablecam->setModel(model.get());
    ui->tablecam->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tablecam->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    // The filter sorts over the model. Dynamic sorting is off, so rows keep their order until the
    // header or sortByColumn sorts them again.
    filter->setSourceModel(model.get());
    filter->setDynamicSortFilter(false);
    filter->setSortRole(Qt::DisplayRole);
    ui->tablecam->setModel(filter.get());
    // The form turned sorting on before there was a model, so nothing is
    // sorted yet while the header shows an indicator: start in ascending
    // address order, the order the indicator then shows.
    ui->tablecam->sortByColumn(0, Qt::AscendingOrder);

    // Connected after the final setModel, because setModel gives the view a new selection model;
    // connecting earlier would follow the replaced one.
    connect(ui->tablecam->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DlgSearch::on_currentRowChanged);

    ui->txt_password->setText(password);
    // The range fields start from the stored settings; nothing here writes them back.
    ui->txt_addr->setText(app_settings.addrfrom);
    ui->txt_addr_last->setText(app_settings.addrto);
}

DlgSearch::~DlgSearch() = default;

void DlgSearch::set_show_hook(show_hook h)
{
    show_hook_seam<DlgSearch>::set(std::move(h));
}

void DlgSearch::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    show_hook_seam<DlgSearch>::shown(this);
}

void DlgSearch::on_currentRowChanged(QItemSelection p1, QItemSelection p2)
{
    // The sizes are counts of selection ranges, not of rows.
    write_log(4, "sel=%d unsel=%d", p1.size(), p2.size());
    ui->btn_add->setEnabled(!p1.isEmpty());
}

void DlgSearch::on_btn_search_clicked()
{
    const QString password = ui->txt_password->text();
    const QByteArray from_text = ui->txt_addr->text().toLatin1();
    const QByteArray to_text = ui->txt_addr_last->text().toLatin1();

    QString error;
    bool invalid = false;
    // Every check runs and appends to error, so one box lists every problem. For example, an empty
    // password and a bad end address give two lines.
    if (password.isEmpty()) {
        error += tr("Пустой пароль\n");
        invalid = true;
    }
    const std::uint32_t start = platform::ipv4_from_text(from_text.constData());
    if (start == no_address) {
        error += tr("Неправильный начальный ip адрес\n");
        invalid = true;
    }
    const std::uint32_t end = platform::ipv4_from_text(to_text.constData());
    if (end == no_address) {
        error += tr("Неправильный конечный ip адрес\n");
        invalid = true;
    }
    if (end < start) {
        error += tr("Неправильный диапазон адресов\n");
        invalid = true;
    } else if (end - start > max_span) {
        // end > start + 1024 here, so the sum cannot wrap.
        error += QString::fromUtf8("Конечный адрес вне допустимого диапазона адресов\n"
                                   "Предельно допустимый адрес: %1")
                     .arg(dotted(start + max_span));
        invalid = true;
    }
    if (invalid) {
        message_box box;
        box.parent = this;
        box.title = tr("Ошибка");
        box.icon = QMessageBox::Warning;
        box.text = error;
        box.buttons = {{tr("Да"), QMessageBox::YesRole}};
        box.show();
        return;
    }

    // Both addresses are logged as eight-digit hexadecimal numbers.
    write_log(4, "addr: %08X %08X", start, end);
    // The worker and the dialog live on this stack frame, and both branches below wait for the
    // worker before it ends.
    ThreadSearch worker(start, end, password);
    DlgProgress progress(this);
    // The worker's signal comes from its thread and is queued into the progress dialog's modal
    // loop; a value of 100 or more ends that loop with 0.
    connect(&worker, &ThreadSearch::progress, &progress, &DlgProgress::on_progress);
    worker.start();
    // Blocks in a nested event loop until the progress dialog ends: 0 at 100 % or on Escape, 1 on
    // "Отмена".
    const int result = progress.exec();
    write_log(4, "DlgSearch: search result=%d", result);

    if (result != 0) {
        // Cancelled: the scan leaves its loop after its current wait; what it
        // read before stays in its map but the table keeps the last result.
        worker.stop();
        worker.wait();
    } else {
        // At 100 % or by Escape: the scan finishes on its own.
        worker.wait();
        // The information box appears only for an empty result; the model is given the result
        // either way.
        if (worker.cameras.isEmpty()) {
            message_box box;
            box.parent = this;
            box.title = tr("Поиск");
            box.icon = QMessageBox::Information;
            box.text = tr("В заданном диапазоне адресов камер не найдено");
            box.informative = false;
            box.standard = QMessageBox::Ok;
            box.show();
        }
        model->set_cameras(worker.cameras);
    }
    ui->tablecam->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    // Follows this scan's cameras, on the cancel path too.
    ui->btn_addall->setEnabled(!worker.cameras.isEmpty());
}

void DlgSearch::on_btn_add_clicked()
{
    // Selected rows come from the view, so through the filter; column 0's display text is the key
    // the model looks a camera up by.
    const QModelIndexList rows = ui->tablecam->selectionModel()->selectedRows(0);
    for (const QModelIndex &index : rows) {
        const QString key = index.data().toString();
        write_log(4, "DlgSearch: select: %s", key.toUtf8().constData());
        camera c;
        // A row whose key the model does not return is skipped.
        if (!model->get_camera(key, c))
            continue;
        c.dump();
        write_log(4, "DlgSearch: put_camera %s dhcp=%d", c.short_key().c_str(),
                  static_cast<int>(c.net.dhcp));
        emit put_camera(c);
    }
}

void DlgSearch::on_btn_addall_clicked()
{
    // Walks the model's own rows, so the emission order is the model's, not the sorted view's.
    const int rows = model->rowCount();
    for (int i = 0; i < rows; ++i) {
        const QString key = model->index(i, 0).data().toString();
        camera c;
        if (model->get_camera(key, c))
            emit put_camera(c);
    }
    // The dialog closes after the last emission; adding the selection leaves it open.
    close();
}
