/*
 * Holds one device's mass-configuration job. fill_row() builds the row's widgets and keeps
 * pointers to the editable ones, validate() copies their values into file, net and mode on the GUI
 * thread, and run() then works through the ticked steps using only those copies and the item's
 * camera record. Each step logs one line through log(), which prefixes the device key and emits
 * vLog, and folds its result into success. refused_ is shared across one run's steps:
 * detect_device() and confirmed() set it when another device answers, and run() then skips every
 * later step. stop_ is checked between steps and handed to the SD-format poll.
 */
#include "app/multi_item.h"

#include "app/ipv4_input.h"
#include "app/upgrade_level.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"
#include "device/sadp_api.h"
#include "device/sd_format_poll.h"
#include "platform/udp_socket.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <curl/curl.h>

#include <cstdint>
#include <utility>

namespace
{

// These are the detections tried after a successful activation. With activate_retry_ms at 1000
// they allow up to 99 pauses, about 99 s, between the 100 tries.
constexpr int activate_detect_tries = 100;
constexpr int address_width = 130;

MultiItem::file_chooser &chooser()
{
    // Empty until a test installs a chooser; choose_file() then falls back to the real dialog.
    static MultiItem::file_chooser f;
    return f;
}

// A check box in a cell of its own; its changes go to `slot` of the item.
QCheckBox *check_box(MultiItem *item, const char *name, bool checked, void (MultiItem::*slot)(int))
{
    // Created without a parent; setCellWidget() or the cell's layout reparents it, so the table
    // ends up owning it.
    auto *box = new QCheckBox;
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    // stateChanged passes the check state as an int, so the slots count any nonzero state as
    // ticked.
    QObject::connect(box, &QCheckBox::stateChanged, item, slot);
    return box;
}

IPv4Input *address_input(const std::string &text, const char *name)
{
    auto *input = new IPv4Input;
    input->setObjectName(QLatin1String(name));
    input->setMaximumWidth(address_width);
    input->setText(QString::fromStdString(text));
    return input;
}

} // namespace

int MultiItem::activate_retry_ms = 1000;

// action_network is 0x1e, so any of bits 1 to 4 in `action` ticks the network box.
MultiItem::MultiItem(const camera &c, const QString &file_name, sadp_api *binding, unsigned action,
                     int ui_bits)
    : QObject(nullptr), sadp(binding), ui(ui_bits), activate((action & action_activate) != 0),
      network((action & action_network) != 0), format((action & action_format) != 0),
      reset((action & action_reset) != 0), file(file_name)
{
    cam.merge(c);
    const QFileInfo info(file_name);
    // A relative or missing name leaves the firmware box unticked, though the name still fills the
    // file field.
    firmware = !file_name.isEmpty() && info.isAbsolute() && info.isFile();
}

MultiItem::~MultiItem() = default;

void MultiItem::set_file_chooser(file_chooser f)
{
    chooser() = std::move(f);
}

QString MultiItem::choose_file(const QString &title, const QString &folder)
{
    // A test chooser, when set, answers instead of the modal dialog.
    if (chooser())
        return chooser()(title, folder);
    return QFileDialog::getOpenFileName(nullptr, title, folder);
}

QString MultiItem::key() const
{
    return QString::fromStdString(cam.short_key());
}

void MultiItem::log(int level, const QString &text)
{
    // Every line the item logs starts with its key and a space, so the lines of several items can
    // be told apart.
    emit vLog(level, key() + QLatin1Char(' ') + text);
}

void MultiItem::fill_row(QTableWidget *table, int row)
{
    // Column order is key, MAC, activate, network cell, format, firmware cell, reset. validate()
    // reads the widgets through the members, not through the table.
    table->setCellWidget(row, 0, new QLabel(key()));
    table->setCellWidget(row, 1, new QLabel(QString::fromStdString(cam.mac)));
    table->setCellWidget(row, 2,
                         check_box(this, "chk_activate", activate, &MultiItem::on_activate));

    auto *net_cell = new QWidget;
    auto *net_row = new QHBoxLayout(net_cell);
    net_row->setContentsMargins(2, 0, 2, 0);
    net_row->addWidget(check_box(this, "chk_network", network, &MultiItem::on_network));
    edit_ip = address_input(cam.net.ip, "edit_ip");
    edit_mask = address_input(cam.net.mask, "edit_mask");
    edit_gw = address_input(cam.net.gateway, "edit_gw");
    net_row->addWidget(new QLabel(tr("Адрес")));
    net_row->addWidget(edit_ip);
    net_row->addWidget(new QLabel(tr("Маска")));
    net_row->addWidget(edit_mask);
    net_row->addWidget(new QLabel(tr("Шлюз")));
    net_row->addWidget(edit_gw);
    combo_mode = new QComboBox;
    combo_mode->setObjectName(QStringLiteral("combo_mode"));
    combo_mode->addItems({tr("Не задано"), tr("DHCP"), tr("Статический")});
    // With ui_mode_unset the combo shows the unset mode; otherwise it reflects the device's
    // current DHCP flag.
    if (ui & ui_mode_unset)
        combo_mode->setCurrentIndex(mode_unset);
    else
        combo_mode->setCurrentIndex(cam.net.dhcp ? mode_dhcp : mode_static);
    net_row->addWidget(combo_mode);
    table->setCellWidget(row, 3, net_cell);

    table->setCellWidget(row, 4, check_box(this, "chk_format", format, &MultiItem::on_format));

    auto *file_cell = new QWidget;
    auto *file_row = new QHBoxLayout(file_cell);
    file_row->setContentsMargins(2, 0, 2, 0);
    file_row->addWidget(check_box(this, "chk_firmware", firmware, &MultiItem::on_firmware));
    edit_file = new QLineEdit(file);
    edit_file->setObjectName(QStringLiteral("edit_file"));
    file_row->addWidget(edit_file);
    auto *button = new QPushButton(QStringLiteral("..."));
    button->setObjectName(QStringLiteral("btn_file"));
    button->setMinimumSize(20, 20);
    connect(button, &QPushButton::pressed, this, &MultiItem::on_filename_clicked);
    file_row->addWidget(button);
    table->setCellWidget(row, 5, file_cell);

    table->setCellWidget(row, 6, check_box(this, "chk_reset", reset, &MultiItem::on_reset));
}

bool MultiItem::validate(QString &error)
{
    const QString k = key();
    // The name is always re-read from the field, so a name typed by hand replaces the one given to
    // the constructor.
    file = edit_file->text();

    // The checks run in order: no actions, missing firmware file, then the network fields.
    if (!activate && !network && !format && !firmware && !reset) {
        error = tr("%1 действия не заданы").arg(k);
        return false;
    }
    // A relative name is looked up in the working directory, where the
    // upload will open it.
    if (firmware && !QFileInfo(file).isFile()) {
        error = tr("%1 файл прошивки не найден").arg(k);
        return false;
    }
    // Without the network action the address fields are not read, and net keeps whatever it held.
    if (!network)
        return true;

    // An empty field leaves the earlier value in net; run_network() later fills the parts that are
    // still empty from the device.
    if (!edit_ip->isEmpty())
        net.ip = edit_ip->text().toStdString();
    if (!edit_mask->isEmpty())
        net.mask = edit_mask->text().toStdString();
    if (!edit_gw->isEmpty())
        net.gateway = edit_gw->text().toStdString();
    // The combo index matches mode_unset, mode_dhcp and mode_static (0, 1, 2). For unset, net.dhcp
    // becomes 0 here, but run_network() uses the device's own flag instead.
    mode = combo_mode->currentIndex();
    net.dhcp = mode == mode_dhcp ? 1 : 0;

    // These are parsed only for checking and the log; the isEmpty() tests below keep an empty
    // field from counting as wrong.
    const std::uint32_t address = platform::ipv4_from_text(net.ip.c_str());
    const std::uint32_t mask = platform::ipv4_from_text(net.mask.c_str());
    const std::uint32_t gateway = platform::ipv4_from_text(net.gateway.c_str());
    write_log(4, "MULTI: addr=%s[%d] mask=%s[%d] gw=%s[%d]", net.ip.c_str(),
              edit_ip->isEmpty() ? 1 : 0, net.mask.c_str(), edit_mask->isEmpty() ? 1 : 0,
              net.gateway.c_str(), edit_gw->isEmpty() ? 1 : 0);

    // The error starts with the key and a newline, and each problem adds a line; on a true return
    // it still holds this prefix.
    error = k + QLatin1Char('\n');
    bool bad = false;
    if (address == no_address && !edit_ip->isEmpty()) {
        error += tr("Неправильный ip-адрес\n");
        bad = true;
    }
    if (gateway == no_address && !edit_gw->isEmpty()) {
        error += tr("Неправильный ip-адрес шлюза\n");
        bad = true;
    }
    // is_mask() decides what is a mask. A bad mask appends its line and returns at once, after any
    // address and gateway lines.
    if (!edit_mask->isEmpty() && !is_mask(mask)) {
        error += tr("Неправильная маска сети\n");
        return false;
    }
    return !bad;
}

void MultiItem::request_stop()
{
    // The worker sees the request in stopping() between steps and inside its pauses.
    stop_.request();
}

void MultiItem::clear_stop()
{
    stop_.clear();
}

void MultiItem::follow(const camera &listed)
{
    // Only the address is taken from the list's record; the password, the actions and the wanted
    // settings stay the item's own.
    cam.addr = listed.addr;
}

void MultiItem::run()
{
    // success starts true, and each step can only lower it through success && ok.
    emit progress(0);
    success = true;
    refused_ = false;
    // Activation's entry is always true, so run_activation() runs even when activation is
    // unticked; it then only detects the device.
    const std::pair<bool, void (MultiItem::*)()> steps[] = {
        {true, &MultiItem::run_activation}, {network, &MultiItem::run_network},
        {format, &MultiItem::run_format},   {firmware, &MultiItem::run_firmware},
        {reset, &MultiItem::run_reset},
    };
    for (const auto &step : steps) {
        if (!step.first)
            continue;
        // A refusal in an earlier step skips every later step, while a plain failure does not.
        if (refused_)
            break;
        // Stop is checked before each step, so a step under way finishes first; the stop line is
        // logged once and the run fails.
        if (stopping()) {
            log(0, tr("Массовая настройка прервана, остальные действия не выполнены"));
            success = false;
            return;
        }
        (this->*step.second)();
    }
    // A refusal fails the run even when every step's own result was ok.
    if (refused_)
        success = false;
}

bool MultiItem::detect_device()
{
    const bool found = cam.detect(true);
    // A non-empty refusal text means another device answered; it is logged at level 0 for each
    // detection that sees it.
    if (!cam.refusal.empty()) {
        log(0, QString::fromStdString(cam.refusal));
        refused_ = true;
    }
    return found;
}

bool MultiItem::confirmed()
{
    // Only run() clears refused_, so once set it holds for the rest of the run.
    if (cam.unconfirmed)
        refused_ = true;
    return !refused_;
}

void MultiItem::run_activation()
{
    // Without a binding, activation cannot be sent, so a ticked activation also falls back to
    // detection and success stays unchanged.
    if (!activate || !sadp) {
        // Learn the protocol and the current settings; not counted.
        detect_device();
        return;
    }
    QString text;
    const bool ok = sadp->activate(cam.serial, cam.password, text);
    // An empty answer text on success becomes the success word, so the line is never blank.
    if (ok && text.isEmpty())
        text = tr("Успешно");
    log(ok ? 1 : 0, tr("Активация %1").arg(text));
    if (ok) {
        // A freshly activated device may take a while before it answers.
        for (int attempt = 0; attempt < activate_detect_tries; ++attempt) {
            const bool found = detect_device();
            const int code = cam.status_code();
            write_log(4, "mulititem: activate detect %d: =%d error=%d", attempt, found ? 1 : 0,
                      code);
            // Only a timeout is retried; a found device, a refusal or any other code ends the
            // loop. For example, three timeouts and then an answer cost three pauses of
            // activate_retry_ms.
            if (found || refused_ || code != CURLE_OPERATION_TIMEDOUT)
                break;
            // There is no pause after the last try, and a false answer from pause() ends the
            // retries early.
            if (attempt + 1 < activate_detect_tries && !stop_.pause(activate_retry_ms))
                break;
        }
    }
    // Only the activation result counts; the detections after it never lower success.
    success = success && ok;
}

void MultiItem::run_network()
{
    // wanted starts from validate()'s values; its empty parts are filled from the settings that
    // the detection just read.
    net_settings wanted = net;
    bool ok = detect_device();
    if (refused_) {
        // Its line is out; nothing goes to the device that answered.
    } else if (!ok) {
        log(0, tr("Установка сетевых параметров: ошибка получения настроек"));
    } else {
        // For example, with mode unset and only an address given, the device keeps its mask,
        // gateway and DHCP flag, and only the address changes.
        if (mode == mode_dhcp)
            wanted.dhcp = 1;
        else if (mode == mode_static)
            wanted.dhcp = 0;
        else
            wanted.dhcp = cam.net.dhcp;
        if (wanted.ip.empty())
            wanted.ip = cam.net.ip;
        if (wanted.mask.empty())
            wanted.mask = cam.net.mask;
        if (wanted.gateway.empty())
            wanted.gateway = cam.net.gateway;
        ok = cam.set_network(wanted);
        log(ok ? 1 : 0,
            tr("Установка сетевых параметров %1").arg(QString::fromStdString(cam.strerror())));
        // The return value is not needed here; the call only marks refused_, so that run() skips
        // the later steps.
        confirmed();
    }
    success = success && ok;
}

void MultiItem::run_format()
{
    emit progress(0);
    const std::string k = cam.short_key();
    // sd_info() reads the card state into cam.sd, and its result picks one of the four branches
    // below.
    bool ok = cam.sd_info();
    write_log(3, "%s sd_info=%d sd_enable=%d", k.c_str(), ok ? 1 : 0, int(cam.sd));
    bool result = false;
    if (cam.unconfirmed || (!ok && cam.proto == camera::proto_agent)) {
        // Another device answers, the read that was to tell failed, or the
        // card read itself failed: it says why, and no card was looked at.
        // Only at the check of who answers does nothing more go there.
        log(0, tr("Форматирование SD-карты: %1").arg(QString::fromStdString(cam.strerror())));
        confirmed();
    } else if (!ok || cam.sd == 0) {
        log(2, cam.proto == camera::proto_agent ? tr("SD-карта не обнаружена")
                                                : tr("Форматирование не поддерживается"));
        result = ok;
    } else if (!cam.sd_format()) {
        log(0, tr("Форматирование SD-карты: %1").arg(QString::fromStdString(cam.strerror())));
        confirmed();
        result = false;
    } else {
        // The device accepted the format; the outcome now depends on polling its status.
        result = poll_format();
    }
    success = success && result;
}

bool MultiItem::poll_format()
{
    // The poll runs at most format_poll_limit times and watches stop_; the callback forwards only
    // answered percentages to progress.
    const auto ended =
        sd_format_poll::run(cam, stop_, format_poll_limit, [this](const sd_format_poll::status &s) {
            write_log(4, "format_status=%d run=%d steps=%d", s.answered ? 1 : 0, s.running ? 1 : 0,
                      s.percent);
            if (s.answered)
                emit progress(s.percent);
        });
    // no_answer and limit both fall through to the timeout lines below.
    switch (ended) {
    case sd_format_poll::outcome::finished:
        log(1, tr("Форматирование SD-карты завершено"));
        return true;
    case sd_format_poll::outcome::not_started:
        log(0, tr("Форматирование SD-карты не запущено"));
        return false;
    case sd_format_poll::outcome::stopped:
        log(0, tr("Форматирование SD-карты: прервано"));
        return false;
    case sd_format_poll::outcome::no_answer:
    case sd_format_poll::outcome::limit:
        break;
    }
    write_log(1, "%s timeout", cam.short_key().c_str());
    log(0, tr("Форматирование SD-карты: timeout"));
    return false;
}

void MultiItem::run_firmware()
{
    // The receiver is installed only for the upload, with this item as its argument, and removed
    // right after it.
    cam.set_progress(&MultiItem::camera_progress, this);
    const bool ok = cam.upgrade(file.toStdWString());
    // The level comes from upgrade_line_level(), so it may differ from the plain 1 or 0 of the
    // other steps.
    const int level = upgrade_line_level(cam, ok);
    QString text = tr("обновление прошивки %1").arg(ok ? tr("успешно завершено") : tr("ошибка"));
    // The camera's error text is added only when the upload stopped at its confirmation.
    if (!confirmed())
        text += QStringLiteral(": ") + QString::fromStdString(cam.strerror());
    log(level, text);
    // Progress ends at 100 whatever the result.
    emit progress(100);
    cam.set_progress(nullptr, nullptr);
    success = success && ok;
}

void MultiItem::run_reset()
{
    const bool ok = cam.reset();
    // The line carries strerror() on success and on failure alike.
    log(ok ? 1 : 0, tr("сброс настроек %1").arg(QString::fromStdString(cam.strerror())));
    confirmed();
    success = success && ok;
}

bool MultiItem::camera_progress(void *arg, int percent)
{
    emit static_cast<MultiItem *>(arg)->progress(percent);
    return true;
}

void MultiItem::on_activate(int state)
{
    activate = state != 0;
}

void MultiItem::on_network(int state)
{
    network = state != 0;
}

void MultiItem::on_format(int state)
{
    format = state != 0;
}

void MultiItem::on_firmware(int state)
{
    firmware = state != 0;
}

void MultiItem::on_reset(int state)
{
    reset = state != 0;
}

void MultiItem::on_filename_clicked()
{
    const QString title = tr("Open firmware file");
    // The dialog opens in the folder of the name now in the field.
    const QString folder = QFileInfo(edit_file->text()).absolutePath();
    const QString name = choose_file(title, folder);
    // Cancelling leaves the field unchanged.
    if (!name.isEmpty())
        edit_file->setText(name);
}
