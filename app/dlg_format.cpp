/*
 * Builds the borderless, centred format dialog and turns each progress report into the bar's
 * value, the close button's state and, once a report says the format has stopped, an outcome line.
 */
#include "app/dlg_format.h"

#include "app/dialog_frame.h"
#include "app/thread_format.h"

#include "ui_dlg_format.h"

#include <QDebug>

DlgFormat::DlgFormat(QWidget *parent) : QDialog(parent), ui(new Ui::DlgFormat)
{
    // setupUi connects on_btn_close_clicked by the button's object name.
    ui->setupUi(this);
    remove_title_buttons(this);
    centre_over_parent(this, parent);
}

DlgFormat::~DlgFormat() = default;

void DlgFormat::set_show_hook(show_hook hook)
{
    show_hook_seam<DlgFormat>::set(std::move(hook));
}

void DlgFormat::on_progress(int pos, bool running)
{
    qDebug() << "DlgFormat on_progress !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!" << pos
             << (running ? "true" : "false");
    // A value outside 0..100 leaves the bar as it is.
    ui->progress->setValue(pos);
    // The button stays disabled while the format runs, so the dialog cannot be ended by it until a
    // stopped report arrives. For example, (40, true) moves the bar and returns before the label
    // is touched.
    ui->btn_close->setEnabled(!running);
    if (running)
        return;
    // The value of 100 or more is tested before the error codes. A stopped report below 100 that
    // matches neither code leaves the label as it was.
    if (pos >= 100)
        ui->label->setText(QStringLiteral("Форматирование завершено"));
    else if (pos == ThreadFormat::no_answer)
        ui->label->setText(QStringLiteral("Ошибка: нет ответа от камеры"));
    else if (pos == ThreadFormat::not_started)
        ui->label->setText(QStringLiteral("Ошибка: форматирование не запущено"));
}

void DlgFormat::on_btn_close_clicked()
{
    done(0);
}

void DlgFormat::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The hook runs after the base class has handled the show, so it sees a visible dialog.
    show_hook_seam<DlgFormat>::shown(this);
}
