/*
 * Runs the mass configuration. set_items builds one row per item, with a progress bar that the
 * item's progress signal feeds. on_btn_run_clicked checks every item and starts one ThreadMulti
 * per item. thread_finished counts each end down in running, deletes that worker, and restores the
 * rows when the count reaches zero. While workers run, done and closeEvent turn every close
 * attempt into stop requests plus close_after_run_, which thread_finished acts on after the last
 * worker. A runner kept in a function-local static can replace the modal loop.
 */
#include "app/dlg_multi.h"
#include "app/dialog_frame.h"

#include "app/ipv4_input.h"
#include "app/message_box.h"
#include "app/multi_item.h"
#include "app/thread_multi.h"
#include "device/file_log.h"
#include "ui_dlg_multi.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QProgressBar>
#include <QTableWidget>

namespace
{

// set_items places each row's bar in this column, and the start and finish loops find it there
// again by qobject_cast.
constexpr int progress_column = 7;

// A function-local static shared by every dialog; it stays empty until set_runner is called.
DlgMulti::runner &test_runner()
{
    static DlgMulti::runner r;
    return r;
}

} // namespace

DlgMulti::DlgMulti(QWidget *parent) : QDialog(parent), ui(new Ui::DlgMulti)
{
    ui->setupUi(this);
    // Unlike the small dialogs, this one keeps the close, minimize and maximize buttons; a close
    // from the title bar reaches closeEvent.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QHeaderView *header = ui->list_cam->horizontalHeader();
    // Columns are sized once to the form's contents and then fixed; set_items sizes them again
    // after the rows are filled.
    ui->list_cam->resizeColumnsToContents();
    header->setSectionResizeMode(QHeaderView::Fixed);
    ui->list_cam->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->list_cam->verticalHeader()->setDefaultSectionSize(40);
    centre_over_parent(this, parent);
}

DlgMulti::~DlgMulti()
{
    // Only reached with workers left when the dialog is destroyed without
    // having been closed; their items are still alive then.
    qDeleteAll(workers);
}

void DlgMulti::set_runner(runner r)
{
    test_runner() = std::move(r);
}

void DlgMulti::run_modal()
{
    // With a runner the dialog is shown modal without its own loop, and the runner drives it.
    // Hiding it afterwards stands for the close.
    if (test_runner()) {
        setModal(true);
        show();
        test_runner()(*this);
        hide();
        return;
    }
    exec();
}

void DlgMulti::set_items(QList<MultiItem *> list)
{
    items = std::move(list);
    QTableWidget *table = ui->list_cam;
    table->setRowCount(items.size());
    for (int i = 0; i < items.size(); ++i) {
        MultiItem *item = items[i];
        item->fill_row(table, i);
        auto *bar = new QProgressBar;
        bar->setAlignment(Qt::AlignCenter);
        bar->setFormat(QStringLiteral("%p%"));
        bar->setRange(0, 100);
        table->setCellWidget(i, progress_column, bar);
        // Goes straight to setValue, which QProgressBar ignores for a value outside the 0..100
        // range set above.
        connect(item, &MultiItem::progress, bar, &QProgressBar::setValue);
        connect(item, &MultiItem::vLog, this, &DlgMulti::exLog);
    }
    table->resizeColumnsToContents();
}

void DlgMulti::set_locator(locator l)
{
    locator_ = std::move(l);
}

void DlgMulti::exLog(int level, QString msg)
{
    emit vLog(level, msg);
}

// Every cell widget is switched, the progress bars included.
void DlgMulti::set_rows_enabled(bool enabled)
{
    QTableWidget *table = ui->list_cam;
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < table->columnCount(); ++column)
            if (QWidget *cell = table->cellWidget(row, column))
                cell->setEnabled(enabled);
    // The address inputs also repaint their dots for the new state.
    for (MultiItem *item : qAsConst(items))
        for (IPv4Input *input : {item->edit_ip, item->edit_mask, item->edit_gw})
            if (input)
                input->setEnabled(enabled);
}

void DlgMulti::on_btn_run_clicked()
{
    // A click during a run does nothing.
    if (running > 0)
        return;
    for (MultiItem *item : qAsConst(items)) {
        QString error;
        // Stops at the first item that fails: its message is logged and shown in a warning box,
        // and no item is started unless all of them pass.
        if (!item->validate(error)) {
            write_log(1, "%s", error.toUtf8().constData());
            message_box box;
            box.parent = this;
            box.title = tr("Ошибка");
            box.icon = QMessageBox::Warning;
            box.text = error;
            box.buttons = {{tr("Да"), QMessageBox::AcceptRole}};
            box.show();
            return;
        }
    }
    // Tested after validation. With no items nothing starts and running stays 0.
    if (items.isEmpty())
        return;

    set_rows_enabled(false);
    QTableWidget *table = ui->list_cam;
    // Puts back the percent text that thread_finished blanked at the end of the previous run.
    for (int row = 0; row < table->rowCount(); ++row)
        if (auto *bar = qobject_cast<QProgressBar *>(table->cellWidget(row, progress_column)))
            bar->setFormat(QStringLiteral("%p%"));
    ui->btn_run->setEnabled(false);
    // One count per worker started below; thread_finished counts down from this value.
    running = items.size();
    close_after_run_ = false;
    for (MultiItem *item : qAsConst(items)) {
        item->clear_stop();
        // Points the item at the device list's current record when the locator finds one. Without
        // a locator or a match, the item keeps its address.
        if (const camera *listed = locator_ ? locator_(item->cam) : nullptr)
            item->follow(*listed);
    }
    emit vLog(
        2, tr("------------ Запуск массовой настройки %1 камер(ы) ------------").arg(items.size()));
    for (MultiItem *item : qAsConst(items)) {
        // One worker per item, held in workers until thread_finished deletes it.
        auto *worker = new ThreadMulti(item);
        workers.append(worker);
        // finished is emitted from the worker's thread, so this connection is queued:
        // thread_finished runs on the GUI thread with sender() set to the worker.
        connect(worker, &QThread::finished, this, &DlgMulti::thread_finished);
        worker->start(QThread::InheritPriority);
    }
}

void DlgMulti::thread_finished()
{
    // With no ThreadMulti sender, nothing is removed, but the count below still drops.
    if (auto *worker = qobject_cast<ThreadMulti *>(sender())) {
        workers.removeOne(worker);
        delete worker; // its run has ended; the destructor only joins the thread
    }
    // For example, with three workers the first two ends leave 2 and 1 and return; the third
    // reaches 0 and goes on.
    if (--running > 0)
        return;
    running = 0;

    set_rows_enabled(true);
    QTableWidget *table = ui->list_cam;
    for (int row = 0; row < table->rowCount(); ++row)
        if (auto *bar = qobject_cast<QProgressBar *>(table->cellWidget(row, progress_column))) {
            // An empty format hides the percent text until the next run restores it.
            bar->setFormat(QString());
            bar->setValue(0);
        }
    ui->btn_run->setEnabled(true);
    int ok = 0;
    // Items without success count as failed. For example, 5 items with 3 successes log 3 and 2.
    for (const MultiItem *item : qAsConst(items))
        if (item->success)
            ++ok;
    emit vLog(2, tr("------------ Завершено, %1 камер успешно %2 с ошибками ------------")
                     .arg(ok)
                     .arg(items.size() - ok));
    // A close asked for during the run happens now. reject reaches done with running at 0, so the
    // dialog really closes.
    if (close_after_run_) {
        close_after_run_ = false;
        reject();
    }
}

void DlgMulti::stop_then_close()
{
    // The flag is set before the stop requests so that thread_finished closes the dialog after the
    // last worker; another close attempt only repeats the requests.
    close_after_run_ = true;
    for (MultiItem *item : qAsConst(items))
        item->request_stop();
}

void DlgMulti::done(int result)
{
    // Escape, reject and accept all come here. During a run they become stop requests and the
    // dialog stays open.
    if (running > 0) {
        stop_then_close();
        return;
    }
    QDialog::done(result);
}

void DlgMulti::closeEvent(QCloseEvent *event)
{
    // The title-bar close is refused while workers run; thread_finished closes the dialog later.
    if (running > 0) {
        event->ignore();
        stop_then_close();
        return;
    }
    QDialog::closeEvent(event);
}
