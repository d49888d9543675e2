#include "app/dlg_upload.h"

#include "app/dialog_frame.h"

#include "ui_dlg_upload.h"

DlgUpload::DlgUpload(QWidget *parent) : QDialog(parent), ui(new Ui::DlgUpload)
{
    // setupUi connects on_pushButton_clicked by the button's object name.
    ui->setupUi(this);
    remove_title_buttons(this);
    centre_over_parent(this, parent);
}

DlgUpload::~DlgUpload() = default;

void DlgUpload::set_show_hook(show_hook hook)
{
    show_hook_seam<DlgUpload>::set(std::move(hook));
}

void DlgUpload::on_progress(int pos)
{
    ui->progressBar->setValue(pos);
    if (pos >= 100)
        done(0);
}

void DlgUpload::on_pushButton_clicked()
{
    done(1);
}

void DlgUpload::reject()
{
    // Escape or a close by hand ends it as "Отмена" does: whoever closes it
    // before 100 % wants the upload stopped.
    done(1);
}

void DlgUpload::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    show_hook_seam<DlgUpload>::shown(this);
}
