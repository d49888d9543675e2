// The main window's side of the scan dialog.

#include "app/dlg_search.h"
#include "app/main_window.h"
#include "device/jorn_model.h"
#include "ui_main_window.h"

void MainWindow::on_btn_add_clicked()
{
    DlgSearch dlg(this, ui->txt_password->text());
    connect(&dlg, &DlgSearch::put_camera, this, &MainWindow::addCamera, Qt::DirectConnection);
    // The dialog adds devices of every kind: show all log rows meanwhile.
    log_filter = false;
    dlg.exec();
    log_filter = true;
}

void MainWindow::addCamera(camera &c)
{
    model->add_camera(c);
    // The proxy sorts and filters the new row itself; what is left for the
    // devices the dialog hands over in one go is passed over once
    // (list_pass()).
    list_changed();
}
