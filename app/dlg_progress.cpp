#include "app/dlg_progress.h"

#include "app/dialog_frame.h"

#include "ui_dlg_progress.h"

#include <QShowEvent>

#include <utility>

DlgProgress::DlgProgress(QWidget *parent) : QDialog(parent), ui(new Ui::DlgProgress)
{
    // setupUi connects on_btn_cancel_clicked by name.
    ui->setupUi(this);

    // Nothing in the title bar: the dialog ends through the worker or
    // "Отмена" (or Escape).
    remove_title_buttons(this);
    centre_over_parent(this, parent);
}

DlgProgress::~DlgProgress() = default;

void DlgProgress::set_show_hook(show_hook h)
{
    show_hook_seam<DlgProgress>::set(std::move(h));
}

void DlgProgress::on_progress(int pos)
{
    ui->progressBar->setValue(pos);
    if (pos >= 100)
        done(0);
}

void DlgProgress::on_btn_cancel_clicked()
{
    done(1);
}

void DlgProgress::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    show_hook_seam<DlgProgress>::shown(this);
}
