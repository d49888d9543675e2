// The main window's two ways into the mass configuration: for the marked
// devices with empty rows, and from a settings file.

#include "app/main_window.h"

#include "app/dlg_multi.h"
#include "app/multi_item.h"
#include "app/multi_settings_file.h"
#include "device/file_log.h"
#include "device/jorn_model.h"
#include "ui_main_window.h"

void MainWindow::run_multi(QList<MultiItem *> items)
{
    {
        DlgMulti dialog(this);
        dialog.set_items(items);
        dialog.set_locator([this](const camera &c) -> const camera * {
            const camera *listed = model->find_camera(QString::fromStdString(c.short_key()));
            return listed && camera::same_device(c.serial, c.short_key(), *listed) ? listed
                                                                                   : nullptr;
        });
        connect(&dialog, &DlgMulti::vLog, this, &MainWindow::exLog);
        dialog.run_modal();
    }
    // The dialog closes only once every worker has finished.
    qDeleteAll(items);
}

void MainWindow::on_btn_multi_clicked()
{
    QList<MultiItem *> items;
    const std::string password = ui->txt_password->text().toStdString();
    for (camera c : model->selected_cameras()) {
        write_log(4, "on_btn_multi_clicked: sn=%s %s %s %s %d", c.short_key().c_str(),
                  c.net.ip.c_str(), c.net.mask.c_str(), c.net.gateway.c_str(), int(c.net.dhcp));
        c.set_password(password);
        c.net.clear();
        items << new MultiItem(c, ui->txt_filename->text(), model->sadp(), 0,
                               MultiItem::ui_mode_unset);
    }
    log_filter = false;
    run_multi(items);
    // Only the flag: the run's lines, its summary included, stay in view
    // until the next change of selection re-filters the log.
    log_filter = true;
}

void MainWindow::on_btn_multi_file_clicked()
{
    const QString file = MultiItem::choose_file(tr("Открыть файл настроек"), QStringLiteral("."));
    if (file.isEmpty())
        return;
    const int pair = multi_settings_file::find_format(*model, file);
    if (pair < 0)
        screen_log(0, "%s",
                   "Формат файла настроек некорректен или в нем отсутствуют выбранные камеры");
    const QList<MultiItem *> items = multi_settings_file::make_items(*model, file, pair);
    if (items.isEmpty())
        return;
    run_multi(items);
}

int MainWindow::check_csv(QString file, QString separator, QString quote)
{
    return multi_settings_file::check_csv(*model, file, separator, quote);
}
