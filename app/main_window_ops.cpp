// The main window's operations on the one device selected in the table:
// network settings, reboot, reset, firmware upload, SD-card format,
// activation, and the DHCP box and firmware file chooser that go with them.
//
// Everything here runs in the GUI thread and, except the upload and the
// format progress, blocks it for the device's requests. A modal box or dialog
// runs a nested event loop in which the device list may merge or remove the
// very device a slot works on, so every slot takes the device again after
// each box and ends quietly when it is gone.

#include "app/dlg_format.h"
#include "app/dlg_upload.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/thread_format.h"
#include "app/thread_upload.h"
#include "app/upgrade_level.h"
#include "device/camera.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"
#include "device/jorn_model.h"
#include "platform/udp_socket.h"
#include "ui_main_window.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include <cstdint>

namespace
{

// Waits for `worker` to end while the window goes on painting and handling
// its timers and queued updates. User input is held back until then, so that
// no other slot runs in the middle of the one that waits.
void wait_painting(QThread &worker)
{
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    if (!worker.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.wait();
}

// Host-order number of a dotted address as the sockets library reads it;
// anything that is no address gives all ones.
std::uint32_t address_number(const QString &text)
{
    return platform::ipv4_from_text(text.toUtf8().constData());
}

// Level of a device operation's line: ok or error.
int result_level(bool ok)
{
    return ok ? 1 : 0;
}

message_box one_button_box(QWidget *parent, const QString &title, QMessageBox::Icon icon,
                           const QString &text)
{
    message_box box;
    box.parent = parent;
    box.title = title;
    box.icon = icon;
    box.text = text;
    box.buttons = {{QStringLiteral("Да"), QMessageBox::YesRole}};
    return box;
}

message_box question_box(const QString &title, const QString &text, const QString &yes,
                         const QString &no)
{
    message_box box;
    box.title = title;
    box.text = text;
    box.buttons = {{yes, QMessageBox::YesRole}, {no, QMessageBox::NoRole}};
    return box;
}

} // namespace

camera *MainWindow::form_camera()
{
    camera *cam = selected_camera();
    if (!cam || form_address.empty() || cam->addr.ip != form_address ||
        QString::fromStdString(cam->short_key()) != form_key)
        return nullptr;
    return cam;
}

camera *MainWindow::selected_camera_again(const std::string &key, const std::string &serial)
{
    // A merge meanwhile may have given the device the other form of its key;
    // another device whose serial ends the same is not it.
    camera *cam = selected_camera();
    if (!cam || !camera::same_device(serial, key, *cam))
        return nullptr;
    return cam;
}

camera *MainWindow::selected_camera_after_box(const std::string &key, const std::string &serial,
                                              const std::string &address, const char *operation)
{
    camera *cam = selected_camera_again(key, serial);
    if (cam && cam->addr.ip != address) {
        // The answer was meant for the device at the address the box named;
        // whatever answers at the new one may be another device.
        // The user answered the box and sees why nothing follows.
        write_log(1, "%s %s: адрес камеры сменился с %s на %s, команда не отправлена", key.c_str(),
                  operation, address.c_str(), cam->addr.ip.c_str());
        screen_log(0, "%s %s: адрес камеры сменился с %s на %s, команда не отправлена", key.c_str(),
                   operation, address.c_str(), cam->addr.ip.c_str());
        return nullptr;
    }
    return cam;
}

void MainWindow::on_btn_save_clicked()
{
    QString errors;
    bool invalid = false;

    camera *cam = form_camera();
    if (!cam) {
        errors += QStringLiteral("Не выбрана камера\n");
        screen_log(0, "Установка сетевых настроек: Не выбрана камера");
        invalid = true;
    }

    const QString password = ui->txt_password->text();
    const QString ip = ui->txt_ip_addr->text();
    const QString mask = ui->txt_ip_mask->text();
    const QString gateway = ui->txt_ip_gw->text();
    const bool dhcp = ui->ip_dhcp->isChecked();

    if (password.isEmpty()) {
        errors += QStringLiteral("Пустой пароль\n");
        screen_log(0, "Установка сетевых настроек: Не задан пароль");
        invalid = true;
    }

    const std::uint32_t ip_number = address_number(ip);
    if (ip_number == no_address) {
        errors += QStringLiteral("Неправильный ip адрес\n");
        screen_log(0, "Установка сетевых настроек: Неправильный ip адрес");
        invalid = true;
    }

    const std::uint32_t gateway_number = address_number(gateway);
    if (gateway_number == no_address) {
        errors += QStringLiteral("Неправильный ip адрес шлюза\n");
        screen_log(0, "Установка сетевых настроек: Неправильный ip адрес шлюза");
        invalid = true;
    }

    // A mask is a run of ones followed by a run of zeros; its leading zero
    // bits are not written, so only the run of ones from the first one bit
    // on is looked at.
    const std::uint32_t mask_number = address_number(mask);
    if (!is_mask(mask_number)) {
        errors += QStringLiteral("Неправильная маска сети");
        screen_log(0, "Установка сетевых настроек: Неправильная маска сети");
        invalid = true;
    } else if (!same_subnet(ip_number, gateway_number, mask_number)) {
        errors += QStringLiteral("Адрес и шлюз находятся в разных подсетях");
        screen_log(0, "Установка сетевых настроек: Адрес и шлюз находятся в разных подсетях");
        invalid = true;
    }

    if (invalid) {
        one_button_box(this, QStringLiteral("Ошибка"), QMessageBox::Warning, errors).show();
        return;
    }

    const std::string key = cam->short_key();
    const std::string serial = cam->serial;
    const std::string address = cam->addr.ip;
    write_log(3, "SetNetwork camera %s", key.c_str());
    const net_settings settings(ip.toStdString(), mask.toStdString(), gateway.toStdString(),
                                dhcp ? 1 : 0);
    const bool ok = cam->set_network(settings);
    screen_log(result_level(ok), "%s Установка сетевых настроек %s", key.c_str(),
               cam->strerror().c_str());
    if (!ok)
        return;

    const int answer = question_box(QStringLiteral("Установка сетевых настроек"),
                                    QStringLiteral("Настройки сохранены, для применения "
                                                   "требуется перезагрузка камеры"),
                                    QStringLiteral("Перезагрузка"), QStringLiteral("Отложить"))
                           .show();
    cam = answer == message_box::answer_yes
              ? selected_camera_after_box(key, serial, address, "Перезагрузка камеры")
              : selected_camera_again(key, serial);
    if (!cam)
        return;

    if (answer == message_box::answer_yes) {
        const bool rebooted = cam->reboot();
        screen_log(result_level(rebooted), "%s Перезагрузка камеры %s", key.c_str(),
                   cam->strerror().c_str());
        if (rebooted) {
            // The row stays while its reboot countdown runs; the selection
            // key goes either way, since the device will come back changed.
            model->del_camera(*cam);
            selected_key.clear();
            filter_log();
        }
    } else {
        model->set_password(QString::fromStdString(key), password);
    }
}

void MainWindow::on_btn_reboot_clicked()
{
    camera *cam = form_camera();
    if (!cam)
        return;
    const std::string key = cam->short_key();
    const bool ok = cam->reboot();
    screen_log(result_level(ok), "%s Перезагрузка камеры %s", key.c_str(), cam->strerror().c_str());
    if (ok && model->del_camera(*cam)) {
        selected_key.clear();
        filter_log();
    }
}

void MainWindow::on_btn_reset_clicked()
{
    camera *cam = form_camera();
    if (!cam)
        return;
    const std::string key = cam->short_key();
    const std::string serial = cam->serial;
    const std::string address = cam->addr.ip;
    qDebug() << "Reset" << key.c_str();

    const int answer =
        question_box(QStringLiteral("Сброс настроек"),
                     QStringLiteral("Операция приведет к сбросу всех настроек кроме сетевых, "
                                    "продолжить?"),
                     QStringLiteral("Да"), QStringLiteral("Отмена"))
            .show();
    if (answer != message_box::answer_yes)
        return;
    cam = selected_camera_after_box(key, serial, address, "Сброс настроек");
    if (!cam)
        return;

    const bool ok = cam->reset();
    screen_log(result_level(ok), "%s Сброс настроек %s", key.c_str(), cam->strerror().c_str());
}

void MainWindow::on_btn_flush_clicked()
{
    camera *cam = form_camera();
    if (!cam)
        return;

    const QString file = ui->txt_filename->text();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        screen_log(0, "Невозможно прочитать файл %s", file.toUtf8().constData());
        one_button_box(nullptr, QStringLiteral("Ошибка"), QMessageBox::NoIcon,
                       QStringLiteral("Невозможно прочитать файл ") + file)
            .show();
        return;
    }

    // The worker keeps its own copy of the device; from here on the stored
    // record is not touched, so it may change or go while the dialog runs.
    ThreadUpload worker(cam, file);
    DlgUpload dialog(this);
    connect(&worker, &ThreadUpload::progress, &dialog, &DlgUpload::on_progress,
            Qt::QueuedConnection);
    worker.start(QThread::InheritPriority);
    const int result = dialog.exec();

    // "Отмена", Escape or closing the dialog by hand: the transfer ends at
    // its next progress report, within a second. At 100 % the last byte is
    // out, but the device may still be answering.
    if (result != 0)
        worker.stop();
    wait_painting(worker);

    if (result != 0) {
        screen_log(0, "%s Обновление прошивки камеры прервано пользователем",
                   worker.cam.short_key().c_str());
    } else {
        screen_log(upgrade_line_level(worker.cam, worker.result), "%s Обновление прошивки %s",
                   worker.cam.short_key().c_str(), worker.cam.strerror().c_str());
    }

    write_log(4, "on_btn_flush_clicked %s rebooted =%d", worker.cam.short_key().c_str(),
              int(worker.cam.rebooted));
    if (worker.cam.rebooted)
        model->del_camera(worker.cam);
}

void MainWindow::on_btn_format_sd_clicked()
{
    camera *cam = form_camera();
    if (!cam)
        return;
    const std::string key = cam->short_key();
    const std::string serial = cam->serial;
    const std::string address = cam->addr.ip;

    const bool read = cam->sd_info();
    screen_log(result_level(read), "%s Получение информации о SD-карте %s", key.c_str(),
               cam->strerror().c_str());
    // A card read that was refused or failed looked at no card: its line
    // says why, and nothing is guessed about the card.
    if (!read && (cam->unconfirmed || cam->proto == camera::proto_agent))
        return;
    if (!cam->sd) {
        screen_log(2, "%s %s", key.c_str(),
                   cam->proto == camera::proto_agent ? "SD-карта не обнаружена"
                                                     : "Форматирование не поддерживается");
        return;
    }

    const int answer = question_box(QStringLiteral("Форматирование SD-карты"),
                                    QStringLiteral("Содержимое SD-карты будут удалено, "
                                                   "форматировать?"),
                                    QStringLiteral("Форматировать"), QStringLiteral("Отмена"))
                           .show();
    if (answer != message_box::answer_yes)
        return;
    cam = selected_camera_after_box(key, serial, address, "Запуск форматирования SD-карты");
    if (!cam)
        return;

    const bool started = cam->sd_format();
    screen_log(result_level(started), "%s Запуск форматирования SD-карты %s", key.c_str(),
               cam->strerror().c_str());
    // Stopped at the check of who answers (another device, or the identity
    // read failed): the line says why, and the box's guess about the card
    // would be wrong.
    if (!started && !cam->unconfirmed) {
        one_button_box(nullptr, QStringLiteral("Форматирование SD-карты"), QMessageBox::NoIcon,
                       QStringLiteral("Карта памяти не найдена или уже форматируется"))
            .show();
    }
    if (!started)
        return;

    ThreadFormat worker(cam);
    DlgFormat dialog(this);
    connect(&worker, &ThreadFormat::progress, &dialog, &DlgFormat::on_progress,
            Qt::QueuedConnection);
    write_log(3, "MainWindow threadformat start");
    worker.start(QThread::InheritPriority);
    dialog.exec();
    // The dialog shows the outcome; the device goes on formatting by itself.
    worker.stop();
    worker.wait();
}

void MainWindow::on_btn_activate_clicked()
{
    camera *cam = selected_camera();
    if (!cam) {
        write_log(4, "Activate %s", "<none>");
        return;
    }
    write_log(4, "Activate %s", cam->short_key().c_str());
    model->activate(*cam);
}

void MainWindow::on_ip_dhcp_stateChanged(int state)
{
    const bool manual = state == 0;
    ui->txt_ip_addr->setEnabled(manual);
    ui->txt_ip_mask->setEnabled(manual);
    ui->txt_ip_gw->setEnabled(manual);

    camera *cam = selected_camera();
    if (manual || !cam || cam->net.empty())
        return;
    // The fields show what the device itself has, which DHCP gave it.
    ui->txt_ip_addr->setText(QString::fromStdString(cam->field_text(camera::field_net_ip)));
    ui->txt_ip_mask->setText(QString::fromStdString(cam->field_text(camera::field_net_mask)));
    ui->txt_ip_gw->setText(QString::fromStdString(cam->field_text(camera::field_net_gateway)));
}

void MainWindow::on_btn_filename_clicked()
{
    const QString current = ui->txt_filename->text();
    const QString directory =
        current.isEmpty() ? QDir::currentPath() : QFileInfo(current).absoluteDir().absolutePath();
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Open firmware file"), directory, QString());
    if (!chosen.isEmpty())
        ui->txt_filename->setText(chosen);
}
