// The main window's operations on the selected device, run against simulated
// devices on 127.0.0.x inside a private network namespace: the checks of the
// network settings, saving them over the agent and ISAPI with the reboot
// offer, reboot, reset, SD-card information and format, firmware upload,
// activation through the SADP stand-in, the DHCP box and the file chooser,
// and a device that goes from the list while a box is open. Boxes are
// answered through message_box's responder, dialogs through their show hooks.

#include "app/dlg_format.h"
#include "app/dlg_upload.h"
#include "app/ipv4_input.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/pass_input.h"
#include "app/thread_format.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"
#include "device/sd_format_poll.h"
#include "platform/dynamic_library.h"
#include "support/fake_camera.h"
#include "support/helpers.h"
#include "support/sadp_standin_control.h"
#include "support/throttled_relay.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <functional>
#include <memory>

namespace
{

const std::string standin_file = SADP_STANDIN;

// One box as the window built it.
struct shown_box {
    bool has_parent = false;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QStringList buttons;
    QList<QMessageBox::ButtonRole> roles;
};

// Answers the window's boxes in turn and remembers them; `during` runs inside
// each box before it is answered, as if it happened while the box was open.
class box_answers
{
  public:
    explicit box_answers(QList<int> answers) : answers_(std::move(answers))
    {
        message_box::set_responder([this](const message_box &b) {
            shown_box s;
            s.has_parent = b.parent != nullptr;
            s.title = b.title;
            s.icon = b.icon;
            s.text = b.text;
            for (const auto &button : b.buttons) {
                s.buttons << button.first;
                s.roles << button.second;
            }
            boxes << s;
            if (during)
                during();
            return answers_.isEmpty() ? -1 : answers_.takeFirst();
        });
    }
    ~box_answers() { message_box::set_responder({}); }

    QList<shown_box> boxes;
    std::function<void()> during;

  private:
    QList<int> answers_;
};

// An agent device as the list holds it after a complete read.
camera agent_record(const FakeCamera &fake, const std::string &serial = "JR0000000042")
{
    camera c;
    c.serial = serial;
    c.model = "IP-JORN-4";
    c.vendor = "Jorn";
    c.mac = "02:4A:4F:52:4E:01";
    c.addr.ip = fake.ip();
    c.net = net_settings(fake.ip(), "255.0.0.0", "127.0.0.1", 0);
    c.proto = camera::proto_agent;
    c.src = camera::src_agent;
    c.activated = 1;
    c.soft_meta_version = "1.9.0";
    c.agent_version = "V2.7.1";
    c.flags = camera::flag_identity | camera::flag_network;
    return c;
}

// An ISAPI camera as the list holds it after a complete read: the camera
// FakeCamera serves (short key "K12345678").
camera isapi_record(const FakeCamera &fake)
{
    const isapi_doc::identity id;
    camera c;
    c.serial = id.serial.toStdString();
    c.model = id.model.toStdString();
    c.vendor = "Hikvision";
    c.mac = id.mac.toStdString();
    c.addr.ip = fake.ip();
    c.net = net_settings(fake.ip(), "255.0.0.0", "127.0.0.1", 0);
    c.proto = camera::proto_isapi;
    c.src = camera::src_probe;
    c.activated = 1;
    c.flags = camera::flag_identity | camera::flag_network;
    return c;
}

// A report of the listed device `listed` from the address of `to` (a second
// device with its serial, or a new lease): its identity only.
camera moved_report(const camera &listed, const FakeCamera &to)
{
    camera report = listed;
    report.addr.ip = to.ip();
    report.net.clear();
    report.flags = camera::flag_identity;
    return report;
}

const QString save_title = QStringLiteral("Установка сетевых настроек");

} // namespace

class TestMainWindowOps : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void save_invalidInput_oneBox_nothingSent_data();
    void save_invalidInput_oneBox_nothingSent();
    void save_valid_storesSettings_rebootNow_data();
    void save_valid_storesSettings_rebootNow();
    void save_postponed_noReboot_deviceReadAgain_data();
    void save_postponed_noReboot_deviceReadAgain();
    void save_deviceRefuses_noBox();

    void reboot_countdown_keepsRowAndKey_data();
    void reboot_countdown_keepsRowAndKey();
    void reboot_rowGone_secondRebootReachesNoOne();
    void reboot_unreachable_rowStays();
    void reset_answers_data();
    void reset_answers();

    void format_noCard_infoLine_noBox_data();
    void format_noCard_infoLine_noBox();
    void format_refused_box();
    void format_cancelled_nothingStarted();
    void format_started_dialogRunsAndWorkerStops();

    void flush_missingFile_lineAndBox_data();
    void flush_missingFile_lineAndBox();
    void flush_agentReply_infoLevel_pendingRebootItalic();
    void flush_isapi_resultLevel_data();
    void flush_isapi_resultLevel();
    void flush_cancelled_line();
    void flush_escapeDuringUpload_stopsWithinSecond();
    void flush_waitForReply_windowKeepsPainting();

    void activate_throughSadp_marksActivated();
    void activate_noSelection_onlyFileLog();

    void deviceGone_whileBoxOpen_slotStops_data();
    void deviceGone_whileBoxOpen_slotStops();
    void moved_chosenDevice_readAgain_nothingSentMeanwhile_data();
    void moved_chosenDevice_readAgain_nothingSentMeanwhile();
    void moved_unchosenDevice_chosenAgain_readAgain_data();
    void moved_unchosenDevice_chosenAgain_readAgain();
    void read_answeredByOtherDevice_nothingTaken_clickReadsAgain_data();
    void read_answeredByOtherDevice_nothingTaken_clickReadsAgain();
    void read_ofDeviceEndingAlike_leavesChosenForm();
    void read_refusedForUnchosenRow_leavesChosenForm();
    void write_answeredByOtherDevice_nothingSent_data();
    void write_answeredByOtherDevice_nothingSent();
    void probeThenAgentRow_readAndRebooted();
    void slowDevice_raisedDetectTimeout_rebooted();
    void format_cardReadRefusedOrFailed_onlyItsLine_data();
    void format_cardReadRefusedOrFailed_onlyItsLine();
    void format_deviceChangedDuringQuestion_onlyItsLine_data();
    void format_deviceChangedDuringQuestion_onlyItsLine();

    void dhcp_checked_showsDeviceValues_unchecked_keeps();
    void filename_chooser_startsBesideFile_takesAnswer();

  private:
    JornModel *model() const;
    // Stores `c` and selects its row; the window then fills the fields from
    // the device's settings and enables the controls.
    void add_and_select(const camera &c);
    void set_fields(const QString &ip, const QString &mask, const QString &gw);
    // Selects the row of the listed device of `key`, as a click would.
    void select_key(const QString &key);
    // A mouse click on the row of `key`, in a column other than the mark's.
    void click_row(const QString &key);
    // The on-screen log rows the filter shows, as log_rows() gives them.
    QStringList shown_log_rows() const;
    // Writes a firmware file of `size` bytes into the test's folder, names it
    // in the file field and clears the on-screen log.
    void choose_firmware(const QString &name, qint64 size);
    // Rows of the on-screen log without their time, each with its level
    // colour: "0 text" red, "1 text" teal, "2 text" default.
    QStringList log_rows() const;
    template <typename T> T *widget(const char *name) const
    {
        T *w = window_->findChild<T *>(name);
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }

    QTemporaryDir dir_;
    sadp_standin_control standin_;
    std::unique_ptr<MainWindow> window_;
};

void TestMainWindowOps::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    qputenv("SADP_STANDIN_SCRIPT", QFile::encodeName(dir_.filePath("standin.txt")));
    qputenv("VANTRELL_SADP_LIBRARY", QByteArray::fromStdString(standin_file));
    QVERIFY2(standin_.open(standin_file), platform::library_last_error_text().c_str());
}

void TestMainWindowOps::cleanupTestCase()
{
    standin_.close();
}

void TestMainWindowOps::init()
{
    QFile::remove(dir_.filePath("vantrell.log"));
    QFile script(dir_.filePath("standin.txt"));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("activate * 1\n");
    script.close();
    standin_.reset();

    // Only SADP (the stand-in, which reports no device) is started: nothing
    // else answers the probes here, and the list holds only the test's own.
    app_settings.SADP = 1;
    app_settings.SSDP = 0;
    app_settings.AgentMirvo = 0;
    // Monitoring changes the model's columns, so it is chosen before the
    // window is built.
    app_settings.UseMonitoring =
        QByteArray(QTest::currentTestFunction()) == "save_postponed_noReboot_deviceReadAgain";
    app_settings.RebootRediscoveryAfter = 20;
    app_settings.multi = 1;
    app_settings.loglimit = 100;
    app_settings.password = "secret";
    window_.reset(new MainWindow);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestMainWindowOps::cleanup()
{
    message_box::set_responder({});
    DlgUpload::set_show_hook({});
    DlgFormat::set_show_hook({});
    window_.reset();
}

JornModel *TestMainWindowOps::model() const
{
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(widget<QTableView>("camlist")->model());
    return proxy ? qobject_cast<JornModel *>(proxy->sourceModel()) : nullptr;
}

void TestMainWindowOps::add_and_select(const camera &c)
{
    JornModel *m = model();
    QVERIFY(m);
    m->add_camera(c);
    select_key(QString::fromStdString(c.short_key()));
    QTRY_VERIFY(widget<QPushButton>("btn_save")->isEnabled());
}

void TestMainWindowOps::select_key(const QString &key)
{
    auto *view = widget<QTableView>("camlist");
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    const int row = model()->row_of(key);
    QVERIFY(row >= 0);
    view->selectRow(proxy->mapFromSource(model()->index(row, 0)).row());
    QTRY_COMPARE(window_->selected_key, key);
}

void TestMainWindowOps::click_row(const QString &key)
{
    auto *view = widget<QTableView>("camlist");
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    const int row = proxy->mapFromSource(model()->index(model()->row_of(key), 1)).row();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(proxy->index(row, 1)).center());
}

void TestMainWindowOps::set_fields(const QString &ip, const QString &mask, const QString &gw)
{
    widget<IPv4Input>("txt_ip_addr")->setText(ip);
    widget<IPv4Input>("txt_ip_mask")->setText(mask);
    widget<IPv4Input>("txt_ip_gw")->setText(gw);
}

void TestMainWindowOps::choose_firmware(const QString &name, qint64 size)
{
    const QString firmware = dir_.filePath(name);
    QFile f(firmware);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(size));
    f.close();
    widget<QLineEdit>("txt_filename")->setText(firmware);
    widget<QListWidget>("list_log")->clear();
}

QStringList TestMainWindowOps::log_rows() const
{
    QStringList out;
    auto *list = widget<QListWidget>("list_log");
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        const QColor colour = item->foreground().color();
        const char *level = colour == QColor(221, 0, 0)     ? "0 "
                            : colour == QColor(0, 128, 128) ? "1 "
                                                            : "2 ";
        out << QLatin1String(level) + item->text().mid(9);
    }
    return out;
}

QStringList TestMainWindowOps::shown_log_rows() const
{
    const QStringList all = log_rows();
    auto *list = widget<QListWidget>("list_log");
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (!list->item(i)->isHidden())
            out << all[i];
    return out;
}

// ---- Save network settings ----

void TestMainWindowOps::save_invalidInput_oneBox_nothingSent_data()
{
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gw");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("lines");

    const QString p = QStringLiteral("Установка сетевых настроек: ");
    QTest::newRow("no device") << false << "secret"
                               << "127.0.0.9"
                               << "255.0.0.0"
                               << "127.0.0.1" << QStringLiteral("Не выбрана камера\n")
                               << QStringList{p + "Не выбрана камера"};
    QTest::newRow("empty password, address and gateway")
        << true << ""
        << ""
        << "255.255.255.0"
        << ""
        << QStringLiteral("Пустой пароль\nНеправильный ip адрес\nНеправильный ip адрес шлюза\n")
        << QStringList{p + "Не задан пароль", p + "Неправильный ip адрес",
                       p + "Неправильный ip адрес шлюза"};
    QTest::newRow("empty password, address, gateway and mask")
        << true << ""
        << ""
        << ""
        << ""
        << QStringLiteral("Пустой пароль\nНеправильный ip адрес\nНеправильный ip адрес "
                          "шлюза\nНеправильная маска сети")
        << QStringList{p + "Не задан пароль", p + "Неправильный ip адрес",
                       p + "Неправильный ip адрес шлюза", p + "Неправильная маска сети"};
    for (const char *mask : {"255.255.255.255", "0.0.0.0", "255.0.255.0"})
        QTest::newRow(mask) << true << "secret"
                            << "192.168.1.10" << mask << "192.168.1.1"
                            << QStringLiteral("Неправильная маска сети")
                            << QStringList{p + "Неправильная маска сети"};
    QTest::newRow("different subnets")
        << true << "secret"
        << "192.168.1.10"
        << "255.255.255.0"
        << "192.168.2.1" << QStringLiteral("Адрес и шлюз находятся в разных подсетях")
        << QStringList{p + "Адрес и шлюз находятся в разных подсетях"};
    // Leading zero bits are not written, so this mask passes; the subnet
    // check then uses it.
    QTest::newRow("mask 0.0.255.0 passes, subnets differ")
        << true << "secret"
        << "10.0.1.5"
        << "0.0.255.0"
        << "10.0.2.1" << QStringLiteral("Адрес и шлюз находятся в разных подсетях")
        << QStringList{p + "Адрес и шлюз находятся в разных подсетях"};
    QTest::newRow("wrong mask hides the subnet check")
        << true << "secret"
        << "192.168.1.10"
        << "255.0.255.0"
        << "10.0.0.1" << QStringLiteral("Неправильная маска сети")
        << QStringList{p + "Неправильная маска сети"};
    QTest::newRow("limited broadcast address")
        << true << "secret"
        << "255.255.255.255"
        << "255.255.255.0"
        << "255.255.255.1" << QStringLiteral("Неправильный ip адрес\n")
        << QStringList{p + "Неправильный ip адрес"};
}

void TestMainWindowOps::save_invalidInput_oneBox_nothingSent()
{
    QFETCH(bool, select);
    QFETCH(QString, password);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gw);
    QFETCH(QString, box);
    QFETCH(QStringList, lines);

    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    if (select)
        add_and_select(agent_record(fake));
    widget<PassInput>("txt_password")->setText(password);
    set_fields(ip, mask, gw);
    widget<QListWidget>("list_log")->clear();

    box_answers answers({0});
    window_->on_btn_save_clicked();

    QCOMPARE(answers.boxes.size(), 1);
    const shown_box &b = answers.boxes[0];
    QVERIFY(b.has_parent);
    QCOMPARE(b.title, QStringLiteral("Ошибка"));
    QCOMPARE(b.icon, QMessageBox::Warning);
    QCOMPARE(b.text, box);
    QCOMPARE(b.buttons, QStringList{QStringLiteral("Да")});
    QCOMPARE(b.roles, QList<QMessageBox::ButtonRole>{QMessageBox::YesRole});

    QStringList expected;
    for (const QString &line : lines)
        expected << "0 " + line;
    QCOMPARE(log_rows(), expected);
    QVERIFY(fake.served_paths(FakeDevice::Agent).isEmpty());
}

void TestMainWindowOps::save_valid_storesSettings_rebootNow_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("countdown");
    QTest::addColumn<bool>("dhcp");
    QTest::newRow("agent") << int(FakeDevice::Agent) << 20 << false;
    QTest::newRow("isapi") << int(FakeDevice::Isapi) << 20 << false;
    // Without a countdown the row goes at once; the key goes either way.
    QTest::newRow("agent, no countdown") << int(FakeDevice::Agent) << 0 << false;
    // Ticking DHCP puts the device's own values back into the fields, which
    // are still checked and sent.
    QTest::newRow("agent, dhcp") << int(FakeDevice::Agent) << 20 << true;
    QTest::newRow("isapi, dhcp") << int(FakeDevice::Isapi) << 20 << true;
}

void TestMainWindowOps::save_valid_storesSettings_rebootNow()
{
    QFETCH(int, kind);
    QFETCH(int, countdown);
    QFETCH(bool, dhcp);
    app_settings.RebootRediscoveryAfter = countdown;
    const auto service = FakeDevice::Service(kind);
    FakeCamera fake(QHostAddress("127.0.0.2"), kind, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = kind == FakeDevice::Agent ? agent_record(fake) : isapi_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    // The window filled the fields from the device; type new ones.
    QCOMPARE(widget<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.2"));
    set_fields("127.0.0.9", "255.255.0.0", "127.0.0.1");
    if (dhcp)
        widget<QCheckBox>("ip_dhcp")->setChecked(true);
    const QString ip = dhcp ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.9");
    const QString mask = dhcp ? QStringLiteral("255.0.0.0") : QStringLiteral("255.255.0.0");
    widget<QListWidget>("list_log")->clear();

    box_answers answers({0});
    window_->on_btn_save_clicked();

    QCOMPARE(answers.boxes.size(), 1);
    const shown_box &b = answers.boxes[0];
    QVERIFY(!b.has_parent);
    QCOMPARE(b.title, save_title);
    QCOMPARE(b.icon, QMessageBox::NoIcon);
    QCOMPARE(b.text,
             QStringLiteral("Настройки сохранены, для применения требуется перезагрузка камеры"));
    QCOMPARE(b.buttons, (QStringList{QStringLiteral("Перезагрузка"), QStringLiteral("Отложить")}));
    QCOMPARE(b.roles, (QList<QMessageBox::ButtonRole>{QMessageBox::YesRole, QMessageBox::NoRole}));

    // The device stored what was typed.
    if (kind == FakeDevice::Agent) {
        const QJsonObject stored = QJsonDocument::fromJson(fake.agent_network()).object();
        QCOMPARE(stored.value("ipaddr").toString(), ip);
        QCOMPARE(stored.value("netmask").toString(), mask);
        QCOMPARE(stored.value("gateway").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(stored.value("dhcp_enabled").toBool(), dhcp);
        // The device's other settings are kept.
        QCOMPARE(stored.value("hostname").toString(), QStringLiteral("jorn"));
        // Each write first asks who answers at the address.
        QCOMPARE(
            fake.served_paths(service),
            (QStringList{"GET /device/info", "GET /system/network/lan", "PUT /system/network/lan",
                         "GET /device/info", "PUT /system/reboot"}));
    } else {
        const QByteArray stored = fake.ip_document();
        QVERIFY2(stored.contains("<ipAddress>" + ip.toLatin1() + "</ipAddress>"), stored);
        QVERIFY(stored.contains("<subnetMask>" + mask.toLatin1() + "</subnetMask>"));
        QVERIFY(stored.contains(dhcp ? "<addressingType>dynamic</addressingType>"
                                     : "<addressingType>static</addressingType>"));
        QCOMPARE(
            fake.served_paths(service),
            (QStringList{"GET /System/deviceInfo", "GET /System/Network/interfaces/1/ipAddress",
                         "PUT /System/Network/interfaces/1/ipAddress", "GET /System/deviceInfo",
                         "PUT /System/reboot"}));
    }

    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[0].startsWith("1 " + key + " Установка сетевых настроек"), qPrintable(rows[0]));
    QVERIFY2(rows[1].startsWith("1 " + key + " Перезагрузка камеры"), qPrintable(rows[1]));
    QVERIFY(log_texts("info").contains("SetNetwork camera " + key));

    QVERIFY(window_->selected_key.isEmpty());
    JornModel *m = model();
    if (countdown) {
        const int row = m->row_of(key);
        QVERIFY(row >= 0);
        QVERIFY(m->data(m->index(row, 1), Qt::FontRole).value<QFont>().italic());
        QCOMPARE(m->find_camera(key)->reboot_counter, countdown);
    } else {
        QCOMPARE(m->row_of(key), -1);
    }
}

void TestMainWindowOps::save_postponed_noReboot_deviceReadAgain_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Отложить") << 1;
    // Escape and the close button answer the no-role button, or nothing.
    QTest::newRow("closed") << -1;
}

void TestMainWindowOps::save_postponed_noReboot_deviceReadAgain()
{
    QFETCH(int, answer);
    // Monitoring is on here (see init()): reading an agent device again also
    // fetches its monitoring document, which shows the read.
    QVERIFY(app_settings.UseMonitoring);
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    widget<PassInput>("txt_password")->setText("secret");
    set_fields("127.0.0.9", "255.0.0.0", "127.0.0.1");
    fake.device().clear_requests();

    box_answers answers({answer});
    window_->on_btn_save_clicked();

    QCOMPARE(answers.boxes.size(), 1);
    QCOMPARE(fake.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "GET /system/network/lan", "PUT /system/network/lan",
                          "GET /monitoring.json"}));
    QCOMPARE(window_->selected_key, key);
    const camera *stored = model()->find_camera(key);
    QVERIFY(stored);
    QCOMPARE(int(stored->rebooted), 0);
    QCOMPARE(stored->password, std::string("secret"));
    QCOMPARE(int(stored->monitoring_valid), 1);
}

void TestMainWindowOps::save_deviceRefuses_noBox()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    // A wrong password: the device answers 401.
    widget<PassInput>("txt_password")->setText("wrong");
    set_fields("127.0.0.9", "255.0.0.0", "127.0.0.1");
    widget<QListWidget>("list_log")->clear();

    box_answers answers({0});
    window_->on_btn_save_clicked();

    QVERIFY(answers.boxes.isEmpty());
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].startsWith("0 " + key + " Установка сетевых настроек"), qPrintable(rows[0]));
    QVERIFY(fake.served_paths(FakeDevice::Agent).isEmpty());
    QCOMPARE(fake.agent_network(), FakeCamera::agent_network_json("127.0.0.2"));
}

// ---- Reboot and reset ----

void TestMainWindowOps::reboot_countdown_keepsRowAndKey_data()
{
    QTest::addColumn<int>("countdown");
    QTest::newRow("countdown 20") << 20;
    QTest::newRow("countdown 0") << 0;
}

void TestMainWindowOps::reboot_countdown_keepsRowAndKey()
{
    QFETCH(int, countdown);
    app_settings.RebootRediscoveryAfter = countdown;
    FakeCamera fake(QHostAddress("127.0.0.3"), FakeDevice::Isapi, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = isapi_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    widget<QListWidget>("list_log")->clear();

    box_answers answers({});
    widget<QPushButton>("btn_reboot")->click();

    QVERIFY(answers.boxes.isEmpty());
    QCOMPARE(fake.served_paths(FakeDevice::Isapi),
             (QStringList{"GET /System/deviceInfo", "PUT /System/reboot"}));
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].startsWith("1 " + key + " Перезагрузка камеры"), qPrintable(rows[0]));
    JornModel *m = model();
    if (countdown) {
        QCOMPARE(window_->selected_key, key);
        const int row = m->row_of(key);
        QVERIFY(row >= 0);
        QVERIFY(m->data(m->index(row, 2), Qt::FontRole).value<QFont>().italic());
    } else {
        QVERIFY(window_->selected_key.isEmpty());
        QCOMPARE(m->row_of(key), -1);
    }
}

// The rebooted row goes and Qt would choose its neighbour in its place: no
// row stays chosen, so a second "Перезагрузить" reaches no device.
void TestMainWindowOps::reboot_rowGone_secondRebootReachesNoOne()
{
    app_settings.RebootRediscoveryAfter = 0;
    FakeCamera first(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    FakeCamera second(QHostAddress("127.0.0.3"), FakeDevice::Agent, "secret");
    first.set_agent_info(FakeCamera::agent_info_json("JR0000000041"));
    QVERIFY2(first.start(), qPrintable(first.error_string()));
    QVERIFY2(second.start(), qPrintable(second.error_string()));
    const camera a = agent_record(first, "JR0000000041");
    const camera b = agent_record(second, "JR0000000042");
    model()->add_camera(b);
    add_and_select(a);
    auto *reboot = widget<QPushButton>("btn_reboot");

    reboot->click();
    QCOMPARE(first.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "PUT /system/reboot"}));
    QCOMPARE(model()->row_of(QString::fromStdString(a.short_key())), -1);
    auto *view = widget<QTableView>("camlist");
    QVERIFY(!view->currentIndex().isValid());
    QVERIFY(!view->selectionModel()->hasSelection());
    QVERIFY(!window_->selected_camera());
    QVERIFY(window_->selected_key.isEmpty());
    QVERIFY(!reboot->isEnabled());
    QVERIFY(!widget<QPushButton>("btn_save")->isEnabled());

    reboot->click();
    window_->on_btn_reboot_clicked();
    QVERIFY(second.served_paths(FakeDevice::Agent).isEmpty());
    QVERIFY(model()->row_of(QString::fromStdString(b.short_key())) >= 0);
}

void TestMainWindowOps::reboot_unreachable_rowStays()
{
    app_settings.RebootRediscoveryAfter = 0;
    FakeCamera fake(QHostAddress("127.0.0.3"), FakeDevice::Isapi, "secret");
    const camera c = isapi_record(fake); // never started: nothing answers
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    widget<QListWidget>("list_log")->clear();

    widget<QPushButton>("btn_reboot")->click();

    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].startsWith("0 " + key + " Перезагрузка камеры"), qPrintable(rows[0]));
    QCOMPARE(window_->selected_key, key);
    QVERIFY(model()->row_of(key) >= 0);
    QCOMPARE(int(model()->find_camera(key)->rebooted), 0);
}

void TestMainWindowOps::reset_answers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("sent");
    QTest::newRow("Да") << 0 << true;
    QTest::newRow("Отмена") << 1 << false;
    QTest::newRow("closed") << -1 << false;
}

void TestMainWindowOps::reset_answers()
{
    QFETCH(int, answer);
    QFETCH(bool, sent);
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    widget<QListWidget>("list_log")->clear();

    box_answers answers({answer});
    widget<QPushButton>("btn_reset")->click();

    QCOMPARE(answers.boxes.size(), 1);
    const shown_box &b = answers.boxes[0];
    QVERIFY(!b.has_parent);
    QCOMPARE(b.title, QStringLiteral("Сброс настроек"));
    QCOMPARE(b.text,
             QStringLiteral("Операция приведет к сбросу всех настроек кроме сетевых, продолжить?"));
    QCOMPARE(b.buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Отмена")}));
    QCOMPARE(b.roles, (QList<QMessageBox::ButtonRole>{QMessageBox::YesRole, QMessageBox::NoRole}));

    const QStringList rows = log_rows();
    if (sent) {
        QCOMPARE(fake.served_paths(FakeDevice::Agent),
                 (QStringList{"GET /device/info", "PUT /system/reset"}));
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows[0].startsWith("1 " + key + " Сброс настроек"), qPrintable(rows[0]));
    } else {
        QVERIFY(fake.served_paths(FakeDevice::Agent).isEmpty());
        QVERIFY(rows.isEmpty());
    }
}

// ---- SD card ----

void TestMainWindowOps::format_noCard_infoLine_noBox_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("agent without card")
        << int(FakeDevice::Agent) << QStringLiteral("SD-карта не обнаружена");
    QTest::newRow("isapi") << int(FakeDevice::Isapi)
                           << QStringLiteral("Форматирование не поддерживается");
}

void TestMainWindowOps::format_noCard_infoLine_noBox()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    FakeCamera fake(QHostAddress("127.0.0.2"), kind, "secret");
    fake.device().set_document(FakeDevice::Agent, "/mmc/info", "{\"capacity\": 0, \"used\": 0}");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = kind == FakeDevice::Agent ? agent_record(fake) : isapi_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    widget<QListWidget>("list_log")->clear();

    box_answers answers({0});
    window_->on_btn_format_sd_clicked();

    QVERIFY(answers.boxes.isEmpty());
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 2);
    const QString read_level = kind == FakeDevice::Agent ? "1 " : "0 ";
    QVERIFY2(rows[0].startsWith(read_level + key + " Получение информации о SD-карте"),
             qPrintable(rows[0]));
    QCOMPARE(rows[1], "2 " + key + " " + text);
    if (kind == FakeDevice::Agent)
        QCOMPARE(fake.served_paths(FakeDevice::Agent),
                 (QStringList{"GET /device/info", "GET /mmc/info"}));
    else
        QVERIFY(fake.served_paths(FakeDevice::Isapi).isEmpty());
}

void TestMainWindowOps::format_refused_box()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    fake.device().set_reply(FakeDevice::Agent, "PUT", "/mmc/format",
                            FakeReply::json("{\"status\": \"busy\"}", 409));
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    QVERIFY(widget<QPushButton>("btn_format_sd")->isEnabled());
    widget<QListWidget>("list_log")->clear();

    bool dialog_shown = false;
    DlgFormat::set_show_hook([&](DlgFormat &d) {
        dialog_shown = true;
        d.reject();
    });
    box_answers answers({0, 0});
    widget<QPushButton>("btn_format_sd")->click();

    QCOMPARE(answers.boxes.size(), 2);
    const shown_box &ask = answers.boxes[0];
    QVERIFY(!ask.has_parent);
    QCOMPARE(ask.title, QStringLiteral("Форматирование SD-карты"));
    QCOMPARE(ask.text, QStringLiteral("Содержимое SD-карты будут удалено, форматировать?"));
    QCOMPARE(ask.buttons, (QStringList{QStringLiteral("Форматировать"), QStringLiteral("Отмена")}));
    QCOMPARE(ask.roles,
             (QList<QMessageBox::ButtonRole>{QMessageBox::YesRole, QMessageBox::NoRole}));
    const shown_box &refused = answers.boxes[1];
    QVERIFY(!refused.has_parent);
    QCOMPARE(refused.title, QStringLiteral("Форматирование SD-карты"));
    QCOMPARE(refused.icon, QMessageBox::NoIcon);
    QCOMPARE(refused.text, QStringLiteral("Карта памяти не найдена или уже форматируется"));
    QCOMPARE(refused.buttons, QStringList{QStringLiteral("Да")});
    QVERIFY(!dialog_shown);

    QCOMPARE(
        fake.served_paths(FakeDevice::Agent),
        (QStringList{"GET /device/info", "GET /mmc/info", "GET /device/info", "PUT /mmc/format"}));
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[0].startsWith("1 " + key + " Получение информации о SD-карте"),
             qPrintable(rows[0]));
    QVERIFY2(rows[1].startsWith("0 " + key + " Запуск форматирования SD-карты"),
             qPrintable(rows[1]));
}

void TestMainWindowOps::format_cancelled_nothingStarted()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    add_and_select(agent_record(fake));

    box_answers answers({1});
    window_->on_btn_format_sd_clicked();

    QCOMPARE(answers.boxes.size(), 1);
    QCOMPARE(fake.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "GET /mmc/info"}));
}

void TestMainWindowOps::format_started_dialogRunsAndWorkerStops()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    widget<QListWidget>("list_log")->clear();

    const int pause = sd_format_poll::pause();
    sd_format_poll::set_pause(20);
    // The fake keeps formatting at 40 %: close the dialog once it shows that,
    // the way Escape does while the format runs.
    bool shown = false;
    DlgFormat::set_show_hook([&](DlgFormat &d) {
        shown = true;
        QVERIFY(d.parentWidget() == window_.get());
        auto *bar = d.findChild<QProgressBar *>("progress");
        QVERIFY(bar);
        QTRY_COMPARE(bar->value(), 40);
        d.reject();
    });
    box_answers answers({0});
    window_->on_btn_format_sd_clicked();
    sd_format_poll::set_pause(pause);

    QVERIFY(shown);
    QCOMPARE(answers.boxes.size(), 1);
    const QStringList paths = fake.served_paths(FakeDevice::Agent);
    // Every poll asks who answers before it reads the format's state.
    QVERIFY(paths.size() >= 6);
    QCOMPARE(paths.mid(0, 6),
             (QStringList{"GET /device/info", "GET /mmc/info", "GET /device/info",
                          "PUT /mmc/format", "GET /device/info", "GET /mmc/format"}));
    // The worker was stopped and waited for: no poll comes afterwards.
    const int polls = paths.size();
    QTest::qWait(100);
    QCOMPARE(fake.served_paths(FakeDevice::Agent).size(), polls);
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[1].startsWith("1 " + key + " Запуск форматирования SD-карты"),
             qPrintable(rows[1]));
    QVERIFY(log_texts("info").contains("MainWindow threadformat start"));
}

// ---- Firmware upload ----

void TestMainWindowOps::flush_missingFile_lineAndBox_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("empty field") << QString();
    QTest::newRow("no such file") << QStringLiteral("прошивка-нет.bin");
    QTest::newRow("a folder") << QStringLiteral(".");
}

void TestMainWindowOps::flush_missingFile_lineAndBox()
{
    QFETCH(QString, file);
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    add_and_select(agent_record(fake));
    widget<QLineEdit>("txt_filename")->setText(file);
    widget<QListWidget>("list_log")->clear();

    bool dialog_shown = false;
    DlgUpload::set_show_hook([&](DlgUpload &d) {
        dialog_shown = true;
        d.reject();
    });
    box_answers answers({0});
    widget<QPushButton>("btn_flush")->click();

    QVERIFY(!dialog_shown);
    QCOMPARE(answers.boxes.size(), 1);
    const shown_box &b = answers.boxes[0];
    QVERIFY(!b.has_parent);
    QCOMPARE(b.title, QStringLiteral("Ошибка"));
    QCOMPARE(b.icon, QMessageBox::NoIcon);
    QCOMPARE(b.text, QStringLiteral("Невозможно прочитать файл ") + file);
    QCOMPARE(b.buttons, QStringList{QStringLiteral("Да")});
    QCOMPARE(log_rows(), QStringList{"0 Невозможно прочитать файл " + file});
    QVERIFY(fake.served_paths(FakeDevice::Agent).isEmpty());
}

void TestMainWindowOps::flush_agentReply_infoLevel_pendingRebootItalic()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    fake.device().set_reply(FakeDevice::Agent, "PUT", "/system/update",
                            FakeReply::json("{\"status\": \"reboot_pending\"}"));
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    choose_firmware("firmware.bin", 256 * 1024);

    int shown = 0;
    DlgUpload::set_show_hook([&](DlgUpload &) { ++shown; });
    box_answers answers({});
    widget<QPushButton>("btn_flush")->click();

    QCOMPARE(shown, 1);
    QVERIFY(answers.boxes.isEmpty());
    QCOMPARE(fake.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "PUT /system/update"}));
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].startsWith("2 " + key + " Обновление прошивки"), qPrintable(rows[0]));
    QVERIFY(log_texts("debug").contains("on_btn_flush_clicked " + key + " rebooted =1"));
    JornModel *m = model();
    const int row = m->row_of(key);
    QVERIFY(row >= 0);
    QVERIFY(m->data(m->index(row, 1), Qt::FontRole).value<QFont>().italic());
}

void TestMainWindowOps::flush_isapi_resultLevel_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("level");
    QTest::newRow("uploaded") << "secret"
                              << "1 ";
    QTest::newRow("wrong password") << "wrong"
                                    << "0 ";
}

void TestMainWindowOps::flush_isapi_resultLevel()
{
    QFETCH(QString, password);
    QFETCH(QString, level);
    FakeCamera fake(QHostAddress("127.0.0.3"), FakeDevice::Isapi, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = isapi_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    const QString firmware = dir_.filePath("digicap.dav");
    {
        QFile f(firmware);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, 'D'));
    }
    widget<QLineEdit>("txt_filename")->setText(firmware);
    widget<PassInput>("txt_password")->setText(password);
    widget<QListWidget>("list_log")->clear();

    widget<QPushButton>("btn_flush")->click();

    const QStringList uploaded{"GET /System/deviceInfo", "PUT /System/updateFirmware"};
    QCOMPARE(fake.served_paths(FakeDevice::Isapi), password == "secret" ? uploaded : QStringList{});
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].startsWith(level + key + " Обновление прошивки"), qPrintable(rows[0]));
    QVERIFY(log_texts("debug").contains("on_btn_flush_clicked " + key + " rebooted =0"));
    QVERIFY(!model()
                 ->data(model()->index(model()->row_of(key), 1), Qt::FontRole)
                 .value<QFont>()
                 .italic());
}

void TestMainWindowOps::flush_cancelled_line()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    choose_firmware("big.bin", 8 * 1024 * 1024);

    DlgUpload::set_show_hook([](DlgUpload &d) {
        auto *cancel = d.findChild<QPushButton *>("pushButton");
        QVERIFY(cancel);
        cancel->click();
    });
    widget<QPushButton>("btn_flush")->click();

    QCOMPARE(log_rows(),
             QStringList{"0 " + key + " Обновление прошивки камеры прервано пользователем"});
    QVERIFY(model()->row_of(key) >= 0);
}

// Escape while the body is on its way (a relay passes it at 4 MiB/s, so the
// whole 32 MiB would take 8 s): the transfer stops at once, as on "Отмена".
void TestMainWindowOps::flush_escapeDuringUpload_stopsWithinSecond()
{
    FakeCamera fake(QHostAddress("127.0.0.3"), FakeDevice::Agent, "secret");
    fake.device().server(FakeDevice::Agent).set_body_keep_limit(0);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    ThrottledRelay relay;
    QVERIFY(relay.listen("127.0.0.2", FakeDevice::agent_port, "127.0.0.3", FakeDevice::agent_port,
                         4 << 20));
    camera c = agent_record(fake);
    c.addr.ip = "127.0.0.2";
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    choose_firmware("slow.bin", qint64(32) << 20);

    QElapsedTimer since_escape;
    DlgUpload::set_show_hook([&](DlgUpload &d) {
        auto *bar = d.findChild<QProgressBar *>("progressBar");
        QObject::connect(bar, &QProgressBar::valueChanged, &d, [&d, &since_escape](int value) {
            if (value >= 1 && value < 100 && !since_escape.isValid()) {
                since_escape.start();
                QTest::keyClick(&d, Qt::Key_Escape);
            }
        });
    });
    widget<QPushButton>("btn_flush")->click();

    QVERIFY(since_escape.isValid());
    QVERIFY2(since_escape.elapsed() < 2000, qPrintable(QString::number(since_escape.elapsed())));
    QCOMPARE(log_rows(),
             QStringList{"0 " + key + " Обновление прошивки камеры прервано пользователем"});
}

// The dialog closes at 100 %, while the device takes a while to answer. The
// window goes on handling its timers meanwhile (one started when the dialog
// closed fires before the slot has ended), but holds the user's input back:
// a click on "Свернуть" made during the wait, delivered the way the window
// system delivers it (queued, not sent), runs only once the slot has ended.
// The answer is still read.
void TestMainWindowOps::flush_waitForReply_windowKeepsPainting()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    // The device answers the upload only once the click has been made during
    // the wait (at most 10 s): a reply after a fixed delay could come before
    // the click on a busy machine.
    std::atomic<bool> answer{false};
    fake.device().set_handler(FakeDevice::Agent, "PUT", "/system/update", [&](const FakeRequest &) {
        QElapsedTimer held;
        held.start();
        while (!answer && held.elapsed() < 10000)
            QThread::msleep(5);
        return FakeReply::json("{\"status\": \"reboot_required\"}");
    });
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const camera c = agent_record(fake);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    choose_firmware("quick.bin", 64 * 1024);

    auto *fold = widget<QPushButton>("btn_log");
    QWindow *top = window_->windowHandle();
    QVERIFY(top);
    bool slot_returned = false;
    bool fired_while_waiting = false;
    int clicked = 0;
    bool clicked_while_waiting = false;
    connect(fold, &QPushButton::clicked, this, [&] {
        ++clicked;
        clicked_while_waiting = clicked_while_waiting || !slot_returned;
    });
    DlgUpload::set_show_hook([&](DlgUpload &d) {
        QObject::connect(&d, &QDialog::finished, window_.get(), [&] {
            QTimer::singleShot(100, window_.get(), [&] {
                // The dialog may finish more than once on its way out.
                if (fired_while_waiting || slot_returned)
                    return;
                fired_while_waiting = true;
                const QPoint centre = fold->rect().center();
                const QPointF local = fold->mapTo(window_.get(), centre);
                const QPointF global = fold->mapToGlobal(centre);
                QWindowSystemInterface::handleMouseEvent<
                    QWindowSystemInterface::AsynchronousDelivery>(
                    top, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
                QWindowSystemInterface::handleMouseEvent<
                    QWindowSystemInterface::AsynchronousDelivery>(
                    top, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
                // Time for a wait that let input through to deliver the click.
                QTimer::singleShot(300, window_.get(), [&] { answer = true; });
            });
        });
    });
    widget<QPushButton>("btn_flush")->click();
    slot_returned = true;

    QVERIFY2(fired_while_waiting, "no timer ran during the wait for the reply");
    QVERIFY2(!clicked_while_waiting, "a click ran in the middle of the upload's slot");
    QTRY_VERIFY2(clicked != 0, "the click made during the wait was lost");
    QCOMPARE(clicked, 1);
    QVERIFY(widget<QListWidget>("list_log")->isHidden());
    const QStringList rows = log_rows();
    QCOMPARE(rows, QStringList{"2 " + key + " Обновление прошивки Требуется перезагрузка"});
}

// ---- Activation ----

void TestMainWindowOps::activate_throughSadp_marksActivated()
{
    camera c;
    c.serial = "DS-2CD2043G0-I20180101AAWR123456789";
    c.vendor = "Hikvision";
    c.addr.ip = "127.0.0.4";
    c.src = camera::src_sadp;
    c.activated = 0;
    c.flags = camera::flag_identity;
    JornModel *m = model();
    m->add_camera(c);
    auto *view = widget<QTableView>("camlist");
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    view->selectRow(proxy->mapFromSource(m->index(m->row_of("123456789"), 0)).row());
    QTRY_COMPARE(window_->selected_key, QStringLiteral("123456789"));
    QTRY_VERIFY(widget<QPushButton>("btn_activate")->isEnabled());
    widget<PassInput>("txt_password")->setText("Secret-7");
    widget<QListWidget>("list_log")->clear();

    widget<QPushButton>("btn_activate")->click();

    // The whole serial and the password typed go to the library.
    QCOMPARE(standin_.args("SADP_ActivateDevice"),
             QByteArray("DS-2CD2043G0-I20180101AAWR123456789\nSecret-7"));
    QVERIFY(log_rows().contains("1 123456789 Активация Успешно"));
    QCOMPARE(m->data(m->index(m->row_of("123456789"), 9)).toString(), QStringLiteral("Да"));
    QVERIFY(log_texts("debug").contains("Activate 123456789"));
    QVERIFY(!read_log().contains("Secret-7"));
}

void TestMainWindowOps::activate_noSelection_onlyFileLog()
{
    window_->on_btn_activate_clicked();
    QVERIFY(log_texts("debug").contains("Activate <none>"));
    QCOMPARE(standin_.calls("SADP_ActivateDevice"), 0);
}

// ---- A device that goes while a box is open ----

void TestMainWindowOps::deviceGone_whileBoxOpen_slotStops_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QStringList>("served");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("operation"); // the one confirmed in the box
    const QStringList saved{"GET /device/info", "GET /system/network/lan",
                            "PUT /system/network/lan"};
    const QStringList info{"GET /device/info", "GET /mmc/info"};
    const QString reboot = QStringLiteral("Перезагрузка камеры");
    const QString reset = QStringLiteral("Сброс настроек");
    const QString format = QStringLiteral("Запуск форматирования SD-карты");
    QTest::newRow("save") << "btn_save"
                          << "removed" << saved << 1 << reboot;
    QTest::newRow("reset") << "btn_reset"
                           << "removed" << QStringList{} << 0 << reset;
    QTest::newRow("format") << "btn_format_sd"
                            << "removed" << info << 1 << format;
    QTest::newRow("save, selection moved") << "btn_save"
                                           << "selection" << saved << 1 << reboot;
    QTest::newRow("reset, selection moved") << "btn_reset"
                                            << "selection" << QStringList{} << 0 << reset;
    QTest::newRow("format, selection moved") << "btn_format_sd"
                                             << "selection" << info << 1 << format;
    // The row chosen meanwhile holds another device whose serial ends in the
    // 9 characters the first one is listed under.
    QTest::newRow("save, selection moved to a serial ending alike")
        << "btn_save"
        << "alike" << saved << 1 << reboot;
    QTest::newRow("reset, selection moved to a serial ending alike")
        << "btn_reset"
        << "alike" << QStringList{} << 0 << reset;
    // A device of the same serial reports from another address, which the
    // merge gives the listed device: the answer goes nowhere, and both logs
    // say why; the screen also says that the form is read again (two rows
    // more on the screen).
    QTest::newRow("save, device moved") << "btn_save"
                                        << "address" << saved << 3 << reboot;
    QTest::newRow("reset, device moved") << "btn_reset"
                                         << "address" << QStringList{} << 2 << reset;
    QTest::newRow("format, device moved") << "btn_format_sd"
                                          << "address" << info << 3 << format;
}

void TestMainWindowOps::deviceGone_whileBoxOpen_slotStops()
{
    QFETCH(QString, button);
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, served);
    QFETCH(int, rows);
    QFETCH(QString, operation);
    const bool removed = meanwhile == "removed";
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    FakeCamera other_fake(QHostAddress("127.0.0.3"), FakeDevice::Agent, "secret");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    QVERIFY2(other_fake.start(), qPrintable(other_fake.error_string()));
    const bool alike = meanwhile == "alike";
    camera c = agent_record(fake);
    if (alike)
        c.vendor.clear(); // listed under "000000042"
    const camera other = agent_record(other_fake, alike ? "XX0000000042" : "JR0000000043");
    const QString key = QString::fromStdString(c.short_key());
    model()->add_camera(other);
    add_and_select(c);
    set_fields("127.0.0.9", "255.0.0.0", "127.0.0.1");
    widget<QListWidget>("list_log")->clear();

    bool dialog_shown = false;
    DlgFormat::set_show_hook([&](DlgFormat &d) {
        dialog_shown = true;
        d.reject();
    });
    box_answers answers({0, 0});
    // While the box is open the device is reported gone (as SADP does), and
    // the stored record is destroyed; or another row becomes the selected
    // one. The answer was meant for the first device either way.
    answers.during = [&] {
        if (answers.boxes.size() != 1)
            return;
        if (removed) {
            QVERIFY(model()->del_camera(c));
            return;
        }
        if (meanwhile == "address") {
            QVERIFY(!model()->add_camera(moved_report(c, other_fake)));
            return;
        }
        auto *view = widget<QTableView>("camlist");
        auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
        const int row = model()->row_of(QString::fromStdString(other.short_key()));
        view->selectRow(proxy->mapFromSource(model()->index(row, 0)).row());
        QCOMPARE(window_->selected_row_key(), QString::fromStdString(other.short_key()));
    };
    widget<QPushButton>(button.toLatin1().constData())->click();

    QCOMPARE(answers.boxes.size(), 1);
    QVERIFY(!dialog_shown);
    QCOMPARE(model()->row_of(key) == -1, removed);
    QCOMPARE(fake.served_paths(FakeDevice::Agent), served);
    // The other address is at most read.
    for (const QString &path : other_fake.served_paths(FakeDevice::Agent))
        QVERIFY2(path.startsWith("GET "), qPrintable(path));
    QCOMPARE(log_rows().size(), rows);
    const QString why = key + " " + operation +
                        QStringLiteral(": адрес камеры сменился с 127.0.0.2 на 127.0.0.3, "
                                       "команда не отправлена");
    QCOMPARE(log_texts("error").contains(why), meanwhile == "address");
    // The user answered the box: the screen says why nothing followed.
    QCOMPARE(log_rows().contains("0 " + why), meanwhile == "address");
    QCOMPARE(log_rows().contains("0 " + key +
                                 QStringLiteral(" адрес камеры сменился с 127.0.0.2 на 127.0.0.3, "
                                                "настройки читаются заново")),
             meanwhile == "address");
}

// Two devices report one serial (cloned or factory serials): the listed
// device takes the newer report's address. The form held the first one's
// settings; it is read again from the new address, and until that read has
// filled it nothing is sent anywhere, neither by a click nor by the slots.
void TestMainWindowOps::moved_chosenDevice_readAgain_nothingSentMeanwhile_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("typed"); // a new gateway typed before the move
    QTest::newRow("read at once") << true << false;
    // The first read at the new address fails: the record still holds the
    // old address's settings, and a click on the row reads it again rather
    // than showing them.
    QTest::newRow("read fails, a click reads again") << false << false;
    // What was typed goes with the old address's settings, and the screen
    // says so before the fields change; it is never sent.
    QTest::newRow("moved while the user types") << true << true;
}

void TestMainWindowOps::moved_chosenDevice_readAgain_nothingSentMeanwhile()
{
    QFETCH(bool, reachable);
    QFETCH(bool, typed);
    FakeCamera first(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    FakeCamera second(QHostAddress("127.0.0.3"), FakeDevice::Agent, "secret");
    // The second one's read takes a while, so that the window is seen waiting.
    FakeReply slow = FakeReply::json(FakeCamera::agent_info_json());
    slow.delay_ms = 300;
    second.device().set_reply(FakeDevice::Agent, "GET", "/device/info", slow);
    QVERIFY2(first.start(), qPrintable(first.error_string()));
    if (reachable)
        QVERIFY2(second.start(), qPrintable(second.error_string()));
    const camera c = agent_record(first);
    const QString key = QString::fromStdString(c.short_key());
    add_and_select(c);
    QCOMPARE(widget<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.2"));
    auto *gateway = widget<IPv4Input>("txt_ip_gw");
    if (typed)
        gateway->setText("127.0.0.254");
    widget<QListWidget>("list_log")->clear();

    QVERIFY(!model()->add_camera(moved_report(c, second)));

    auto *save = widget<QPushButton>("btn_save");
    auto *reboot = widget<QPushButton>("btn_reboot");
    QVERIFY(!save->isEnabled());
    QVERIFY(!reboot->isEnabled());
    QCOMPARE(widget<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("..."));
    QCOMPARE(gateway->text(), QStringLiteral("..."));
    QCOMPARE(shown_log_rows(),
             QStringList{"0 " + key +
                         QStringLiteral(" адрес камеры сменился с 127.0.0.2 на 127.0.0.3, "
                                        "настройки читаются заново")});
    QCOMPARE(window_->selected_key, key);
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::mouseClick(reboot, Qt::LeftButton);
    // Should a format start, its dialog closes at once.
    DlgFormat::set_show_hook([](DlgFormat &d) { d.reject(); });
    box_answers answers({0, 0, 0});
    window_->on_btn_reboot_clicked();
    window_->on_btn_reset_clicked();
    window_->on_btn_format_sd_clicked();
    set_fields("127.0.0.2", "255.0.0.0", "127.0.0.1");
    window_->on_btn_save_clicked();
    QCOMPARE(answers.boxes.size(), 1);
    QCOMPARE(answers.boxes[0].text, QStringLiteral("Не выбрана камера\n"));

    if (!reachable) {
        QTRY_VERIFY(log_texts("debug").contains("MainWindow on_job2_finished " + key +
                                                " result=0 sel=" + key));
        QVERIFY(!save->isEnabled());
        QVERIFY2(second.start(), qPrintable(second.error_string()));
        click_row(key);
        QVERIFY(!save->isEnabled());
        QCOMPARE(widget<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("..."));
    }
    QTRY_COMPARE(widget<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.3"));
    QVERIFY(save->isEnabled());
    // The device's own gateway, as it is there.
    QCOMPARE(gateway->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(first.served_paths(FakeDevice::Agent).isEmpty());
    QCOMPARE(second.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "GET /system/network/lan"}));

    // Read from there, the form acts there.
    reboot->click();
    QCOMPARE(second.served_paths(FakeDevice::Agent).mid(2),
             (QStringList{"GET /device/info", "PUT /system/reboot"}));
    QVERIFY(first.served_paths(FakeDevice::Agent).isEmpty());
}

// A device read while chosen moves while another row is chosen (a second
// device reports its serial, or a new lease): its record keeps the first
// address's settings, which must not be shown for the new one. Chosen again,
// it is read at its new address, and the form then acts there with that
// device's own settings. With `both`, a second device moves too while
// neither is chosen.
void TestMainWindowOps::moved_unchosenDevice_chosenAgain_readAgain_data()
{
    QTest::addColumn<bool>("both");
    QTest::newRow("one device moves") << false;
    QTest::newRow("two devices move") << true;
}

void TestMainWindowOps::moved_unchosenDevice_chosenAgain_readAgain()
{
    QFETCH(bool, both);
    FakeCamera first(QHostAddress("127.0.0.12"), FakeDevice::Agent, "secret");
    FakeCamera clone(QHostAddress("127.0.0.13"), FakeDevice::Agent, "secret");
    FakeCamera other(QHostAddress("127.0.0.14"), FakeDevice::Agent, "secret");
    FakeCamera third(QHostAddress("127.0.0.15"), FakeDevice::Agent, "secret");
    FakeCamera third_clone(QHostAddress("127.0.0.16"), FakeDevice::Agent, "secret");
    third_clone.set_agent_info(FakeCamera::agent_info_json("JR0000000045"));
    for (FakeCamera *f : {&first, &clone, &other, &third, &third_clone})
        QVERIFY2(f->start(), qPrintable(f->error_string()));
    const camera a = agent_record(first);
    const camera b = agent_record(other, "JR0000000044");
    const camera c = agent_record(third, "JR0000000045");
    const QString a_key = QString::fromStdString(a.short_key());
    const QString c_key = QString::fromStdString(c.short_key());
    model()->add_camera(c);
    add_and_select(a);
    add_and_select(b);

    QVERIFY(!model()->add_camera(moved_report(a, clone)));
    if (both)
        QVERIFY(!model()->add_camera(moved_report(c, third_clone)));
    QVERIFY(model()->settings_current(QString::fromStdString(b.short_key())));
    QVERIFY(!model()->settings_current(a_key));

    auto *save = widget<QPushButton>("btn_save");
    auto *reboot = widget<QPushButton>("btn_reboot");
    auto *ip = widget<IPv4Input>("txt_ip_addr");
    const QList<std::pair<QString, FakeCamera *>> chosen_again =
        both ? QList<std::pair<QString, FakeCamera *>>{{a_key, &clone}, {c_key, &third_clone}}
             : QList<std::pair<QString, FakeCamera *>>{{a_key, &clone}};
    for (const auto &device : chosen_again) {
        FakeCamera *there = device.second;
        select_key(device.first);
        // Nothing of the old address's settings shows or can be sent.
        QVERIFY(!save->isEnabled());
        QVERIFY(!reboot->isEnabled());
        QCOMPARE(ip->text(), QStringLiteral("..."));
        window_->on_btn_reboot_clicked();

        const QString own = QString::fromStdString(there->ip());
        QTRY_COMPARE(ip->text(), own);
        QVERIFY(save->isEnabled());
        QCOMPARE(there->served_paths(FakeDevice::Agent),
                 (QStringList{"GET /device/info", "GET /system/network/lan"}));

        // "Сохранить настройки" with nothing typed, then "Отложить".
        box_answers answers({1});
        save->click();
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].title, save_title);
        const QJsonObject stored = QJsonDocument::fromJson(there->agent_network()).object();
        QCOMPARE(stored.value("ipaddr").toString(), own);
        reboot->click();
        QCOMPARE(there->served_paths(FakeDevice::Agent).filter("PUT "),
                 (QStringList{"PUT /system/network/lan", "PUT /system/reboot"}));
    }
    // The address each device was read at heard nothing more.
    for (FakeCamera *f : {&first, &other, &third})
        QVERIFY(f->served_paths(FakeDevice::Agent).isEmpty());
    if (!both)
        QVERIFY(third_clone.served_paths(FakeDevice::Agent).isEmpty());
}

// Two devices on one address (fresh from the box, or a lease handed on):
// the chosen row names one, another answers its read. Nothing of the other
// device goes into the list or the form, the chosen row's log says so, and
// once the device reports from where it is, a click on its row reads it
// there.
void TestMainWindowOps::read_answeredByOtherDevice_nothingTaken_clickReadsAgain_data()
{
    QTest::addColumn<bool>("shown");
    // Chosen with its settings unknown, it is read at once.
    QTest::newRow("first read") << false;
    // Shown with settings read there earlier; "Обновить" reads it again
    // after the address went to another device.
    QTest::newRow("read again by Обновить") << true;
}

void TestMainWindowOps::read_answeredByOtherDevice_nothingTaken_clickReadsAgain()
{
    QFETCH(bool, shown);
    FakeCamera shared(QHostAddress("127.0.0.18"), FakeDevice::Agent, "secret");
    shared.set_agent_info(FakeCamera::agent_info_json("JR0000000019"));
    FakeCamera own(QHostAddress("127.0.0.20"), FakeDevice::Agent, "secret");
    own.set_agent_info(FakeCamera::agent_info_json("JR0000000018"));
    QVERIFY2(shared.start(), qPrintable(shared.error_string()));
    QVERIFY2(own.start(), qPrintable(own.error_string()));
    camera listed = agent_record(shared, "JR0000000018");
    if (!shown) {
        listed.net.clear();
        listed.flags = camera::flag_identity;
    }
    const QString key = QStringLiteral("JR0000000018");
    if (shown) {
        add_and_select(listed);
        widget<QListWidget>("list_log")->clear();
        widget<QPushButton>("btn_detect")->click();
    } else {
        model()->add_camera(listed);
        widget<QListWidget>("list_log")->clear();
        select_key(key);
    }

    const QString line =
        QStringLiteral("0 JR0000000018 по адресу 127.0.0.18 отвечает другая камера JR0000000019");
    QTRY_VERIFY2(shown_log_rows().contains(line), qPrintable(log_rows().join('\n')));
    // Its identity ends the read: nothing more is asked, nothing merged.
    QCOMPARE(shared.served_paths(FakeDevice::Agent), QStringList{"GET /device/info"});
    QCOMPARE(model()->row_of(QStringLiteral("JR0000000019")), -1);
    QCOMPARE(model()->rowCount(), 1);
    auto *save = widget<QPushButton>("btn_save");
    auto *ip = widget<IPv4Input>("txt_ip_addr");
    QVERIFY(!save->isEnabled());
    QCOMPARE(ip->text(), QStringLiteral("..."));

    // Still listed there, a click reads it again rather than showing what
    // its record holds.
    click_row(key);
    // The same line again: its row counts the repeat.
    QTRY_VERIFY2(shown_log_rows().contains("0 [2] " + line.mid(2)),
                 qPrintable(log_rows().join('\n')));
    QCOMPARE(shared.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "GET /device/info"}));
    QVERIFY(!save->isEnabled());
    QCOMPARE(ip->text(), QStringLiteral("..."));

    QVERIFY(!model()->add_camera(moved_report(listed, own)));
    click_row(key);
    QTRY_COMPARE(ip->text(), QStringLiteral("127.0.0.20"));
    QVERIFY(save->isEnabled());
    QCOMPARE(own.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "GET /system/network/lan"}));
    QCOMPARE(shared.served_paths(FakeDevice::Agent).size(), 2);
}

// A read of another device comes back while the chosen one's form is
// shown: its serial ends in the 9 characters the chosen device is listed
// under, yet it is another device, and what the user typed stays.
void TestMainWindowOps::read_ofDeviceEndingAlike_leavesChosenForm()
{
    FakeCamera chosen_fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    FakeCamera other_fake(QHostAddress("127.0.0.3"), FakeDevice::Agent, "secret");
    FakeReply slow = FakeReply::json(FakeCamera::agent_info_json("XX0000000042"));
    slow.delay_ms = 300;
    other_fake.device().set_reply(FakeDevice::Agent, "GET", "/device/info", slow);
    QVERIFY2(chosen_fake.start(), qPrintable(chosen_fake.error_string()));
    QVERIFY2(other_fake.start(), qPrintable(other_fake.error_string()));
    camera chosen = agent_record(chosen_fake);
    chosen.vendor.clear(); // listed under "000000042"
    camera other = agent_record(other_fake, "XX0000000042");
    other.net.clear();
    other.flags = camera::flag_identity;
    model()->add_camera(other);
    model()->add_camera(chosen);

    // The other device is chosen first and read; the chosen one follows
    // before that read is back.
    select_key(QStringLiteral("XX0000000042"));
    select_key(QStringLiteral("000000042"));
    QVERIFY(widget<QPushButton>("btn_save")->isEnabled());
    auto *gateway = widget<IPv4Input>("txt_ip_gw");
    gateway->setText("127.0.0.254");

    QTRY_VERIFY(!log_texts("debug").filter("MainWindow on_job2_finished XX0000000042").isEmpty());
    QCOMPARE(gateway->text(), QStringLiteral("127.0.0.254"));
    QVERIFY(widget<QPushButton>("btn_save")->isEnabled());
    QCOMPARE(window_->selected_key, QStringLiteral("000000042"));
    // The read went where the other device is, and filled its own row.
    QCOMPARE(other_fake.served_paths(FakeDevice::Agent),
             (QStringList{"GET /device/info", "GET /system/network/lan"}));
    QVERIFY(!model()->find_camera(QStringLiteral("XX0000000042"))->net.empty());
}

// The chosen device's read is still out when another row is chosen; that
// read is answered by another device. The line says so under the first
// device's key, and the form of the row chosen now stays as it is.
void TestMainWindowOps::read_refusedForUnchosenRow_leavesChosenForm()
{
    FakeCamera shared(QHostAddress("127.0.0.18"), FakeDevice::Agent, "secret");
    FakeReply slow = FakeReply::json(FakeCamera::agent_info_json("JR0000000019"));
    slow.delay_ms = 300;
    shared.device().set_reply(FakeDevice::Agent, "GET", "/device/info", slow);
    FakeCamera chosen_fake(QHostAddress("127.0.0.20"), FakeDevice::Agent, "secret");
    QVERIFY2(shared.start(), qPrintable(shared.error_string()));
    QVERIFY2(chosen_fake.start(), qPrintable(chosen_fake.error_string()));
    camera first = agent_record(shared, "JR0000000018");
    first.net.clear();
    first.flags = camera::flag_identity;
    model()->add_camera(first);
    model()->add_camera(agent_record(chosen_fake));

    select_key(QStringLiteral("JR0000000018"));
    select_key(QStringLiteral("JR0000000042"));
    auto *save = widget<QPushButton>("btn_save");
    auto *gateway = widget<IPv4Input>("txt_ip_gw");
    QVERIFY(save->isEnabled());
    gateway->setText("127.0.0.254");

    const QString line =
        QStringLiteral("0 JR0000000018 по адресу 127.0.0.18 отвечает другая камера JR0000000019");
    QTRY_VERIFY2(log_rows().contains(line), qPrintable(log_rows().join('\n')));
    QCOMPARE(window_->selected_key, QStringLiteral("JR0000000042"));
    QVERIFY(save->isEnabled());
    QCOMPARE(gateway->text(), QStringLiteral("127.0.0.254"));
    QCOMPARE(widget<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.20"));
}

// Two devices listed on one address, and the other one answers there: the
// chosen device's form still holds the settings it was read with. Every
// write asks who answers first, so nothing reaches the other device, and
// the line under the chosen key says why.
void TestMainWindowOps::write_answeredByOtherDevice_nothingSent_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("line"); // the start of the operation's line
    QTest::addColumn<int>("boxes");    // the question asked first, if any
    QTest::newRow("reset") << "btn_reset" << QStringLiteral("Сброс настроек") << 1;
    QTest::newRow("save") << "btn_save" << QStringLiteral("Установка сетевых настроек") << 0;
    QTest::newRow("reboot") << "btn_reboot" << QStringLiteral("Перезагрузка камеры") << 0;
    // The card's information is read only from the chosen device: the
    // refusal comes before the question.
    QTest::newRow("format") << "btn_format_sd" << QStringLiteral("Получение информации о SD-карте")
                            << 0;
    QTest::newRow("upload") << "btn_flush" << QStringLiteral("Обновление прошивки") << 0;
}

void TestMainWindowOps::write_answeredByOtherDevice_nothingSent()
{
    QFETCH(QString, button);
    QFETCH(QString, line);
    QFETCH(int, boxes);
    FakeCamera shared(QHostAddress("127.0.0.40"), FakeDevice::Agent, "secret");
    shared.set_agent_info(FakeCamera::agent_info_json("JR0000000019"));
    shared.device().set_document(FakeDevice::Agent, "/mmc/info",
                                 "{\"capacity\": 31914983424, \"used\": 1024}");
    QVERIFY2(shared.start(), qPrintable(shared.error_string()));
    const QByteArray network = shared.agent_network();
    // The second device on that address reported from there.
    camera other = agent_record(shared, "JR0000000019");
    other.net.clear();
    other.flags = camera::flag_identity;
    model()->add_camera(other);
    add_and_select(agent_record(shared, "JR0000000018"));
    set_fields("127.0.0.41", "255.0.0.0", "127.0.0.1");
    choose_firmware("firmware.bin", 64 * 1024);
    // Should a format start after all, its dialog closes at once.
    DlgFormat::set_show_hook([](DlgFormat &d) { d.reject(); });

    box_answers answers({0, 0});
    widget<QPushButton>(button.toLatin1().constData())->click();

    QCOMPARE(answers.boxes.size(), boxes);
    QTRY_VERIFY2(!shown_log_rows().filter(line).isEmpty(), qPrintable(log_rows().join('\n')));
    const QString why = QStringLiteral("0 JR0000000018 ") + line +
                        QStringLiteral(" по адресу 127.0.0.40 отвечает другая камера JR0000000019");
    QVERIFY2(shown_log_rows().contains(why), qPrintable(log_rows().join('\n')));
    // No write is reported done (the card's information is only read).
    QVERIFY2(log_rows().filter(QRegularExpression("^1 .*" + line)).isEmpty(),
             qPrintable(log_rows().join('\n')));
    for (const QString &path : shared.served_paths(FakeDevice::Agent))
        QVERIFY2(path.startsWith("GET "), qPrintable(path));
    QCOMPARE(shared.agent_network(), network);
    QCOMPARE(int(model()->find_camera(QStringLiteral("JR0000000018"))->rebooted), 0);
}

// ---- DHCP box and file chooser ----

void TestMainWindowOps::dhcp_checked_showsDeviceValues_unchecked_keeps()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    add_and_select(agent_record(fake));
    auto *ip = widget<IPv4Input>("txt_ip_addr");
    auto *dhcp = widget<QCheckBox>("ip_dhcp");
    QVERIFY(!dhcp->isChecked());
    const auto fields_enabled = [&] { return ip->findChild<QLineEdit *>()->isEnabled(); };
    QVERIFY(fields_enabled());

    set_fields("10.1.2.3", "255.255.255.0", "10.1.2.1");
    dhcp->setChecked(true);
    QVERIFY(!fields_enabled());
    QCOMPARE(ip->text(), QStringLiteral("127.0.0.2"));
    QCOMPARE(widget<IPv4Input>("txt_ip_mask")->text(), QStringLiteral("255.0.0.0"));
    QCOMPARE(widget<IPv4Input>("txt_ip_gw")->text(), QStringLiteral("127.0.0.1"));

    set_fields("10.1.2.3", "255.255.255.0", "10.1.2.1");
    dhcp->setChecked(false);
    QVERIFY(fields_enabled());
    QCOMPARE(ip->text(), QStringLiteral("10.1.2.3"));
}

// Answers the first file dialog that shows with `answer` (empty: cancel).
class file_dialog_answer final : public QObject
{
  public:
    explicit file_dialog_answer(QString answer) : answer_(std::move(answer))
    {
        qApp->installEventFilter(this);
    }
    ~file_dialog_answer() override { qApp->removeEventFilter(this); }

    QString title;
    QString directory;
    bool has_parent = false;
    int shown = 0;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QFileDialog *>(watched);
        if (dialog && event->type() == QEvent::Show) {
            ++shown;
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            has_parent = dialog->parentWidget() != nullptr;
            const QString answer = answer_;
            QMetaObject::invokeMethod(
                dialog,
                [dialog, answer] {
                    // QFileDialog keeps accept() protected; QDialog's is the
                    // same virtual function.
                    QDialog *base = dialog;
                    if (answer.isEmpty()) {
                        base->reject();
                    } else {
                        dialog->selectFile(answer);
                        base->accept();
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

  private:
    QString answer_;
};

void TestMainWindowOps::filename_chooser_startsBesideFile_takesAnswer()
{
    QDir(dir_.path()).mkdir("fw");
    const QString old_file = dir_.filePath("fw/old.bin");
    const QString new_file = dir_.filePath("fw/new.bin");
    for (const QString &name : {old_file, new_file}) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The chooser is enabled with the other controls of a selected device.
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    add_and_select(agent_record(fake));
    auto *field = widget<QLineEdit>("txt_filename");
    field->setText(old_file);
    {
        file_dialog_answer answer(new_file);
        widget<QPushButton>("btn_filename")->click();
        QCOMPARE(answer.shown, 1);
        QCOMPARE(answer.title, QStringLiteral("Open firmware file"));
        QVERIFY(answer.has_parent);
        QCOMPARE(answer.directory, QFileInfo(old_file).absolutePath());
    }
    QCOMPARE(QFileInfo(field->text()).absoluteFilePath(), QFileInfo(new_file).absoluteFilePath());

    // Cancelling keeps the field; an empty field starts in the working folder.
    field->clear();
    {
        file_dialog_answer answer{QString()};
        widget<QPushButton>("btn_filename")->click();
        QCOMPARE(answer.shown, 1);
        QCOMPARE(answer.directory, QDir::currentPath());
    }
    QVERIFY(field->text().isEmpty());
}

// One device, two serial forms: the probe reports the whole serial without a
// vendor, its agent the last 9 characters with its vendor. The list keeps
// one row, whose short key becomes the whole serial; the read and the reboot
// take the agent's answer as that row's device.
void TestMainWindowOps::probeThenAgentRow_readAndRebooted()
{
    FakeCamera fake(QHostAddress("127.0.0.61"), FakeDevice::Agent, "secret");
    fake.set_agent_info(FakeCamera::agent_info_json("RD7000061"));
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const std::string whole = "DS-2CD2143G2-I20230101AAWRRD7000061";
    camera probe;
    probe.serial = whole;
    probe.model = "DS-2CD2143G2-I";
    probe.addr.ip = fake.ip();
    probe.src = camera::src_probe;
    probe.flags = camera::flag_identity;
    camera agent = agent_record(fake, "RD7000061");
    agent.net.clear();
    agent.proto = camera::proto_unknown;
    agent.flags = camera::flag_identity;
    model()->add_camera(probe);
    model()->add_camera(agent);
    QCOMPARE(model()->rowCount(), 1);
    const QString key = QString::fromStdString(whole);
    QCOMPARE(QString::fromStdString(model()->find_camera(key)->short_key()), key);

    select_key(key);
    QTRY_VERIFY2(widget<QPushButton>("btn_save")->isEnabled(), qPrintable(log_rows().join('\n')));
    QCOMPARE(widget<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.61"));
    widget<QListWidget>("list_log")->clear();

    widget<QPushButton>("btn_reboot")->click();
    QTRY_VERIFY2(!log_rows().filter(QStringLiteral("Перезагрузка камеры")).isEmpty(),
                 qPrintable(log_rows().join('\n')));
    QVERIFY2(log_rows().first().startsWith("1 " + key + QStringLiteral(" Перезагрузка камеры")),
             qPrintable(log_rows().join('\n')));
    QVERIFY(fake.served_paths(FakeDevice::Agent).contains("PUT /system/reboot"));
    QVERIFY(log_rows().filter(QStringLiteral("другая камера")).isEmpty());
}

// A device that answers in 2.3 s, with the read's time-out raised for it:
// its form fills, and the reboot (20 s over ISAPI) waits for its identity as
// long as the reboot itself may.
void TestMainWindowOps::slowDevice_raisedDetectTimeout_rebooted()
{
    FakeCamera fake(QHostAddress("127.0.0.62"), FakeDevice::Isapi, "secret");
    FakeReply slow = FakeReply::xml(isapi_doc::device_info());
    slow.delay_ms = 2300;
    fake.device().set_reply(FakeDevice::Isapi, "GET", "/System/deviceInfo", slow);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    struct restored {
        int value = app_settings.detectTimeout;
        ~restored() { app_settings.detectTimeout = value; }
    } detect_timeout;
    app_settings.detectTimeout = 4000;
    camera c = isapi_record(fake);
    c.net.clear();
    c.flags = camera::flag_identity;
    model()->add_camera(c);
    const QString key = QString::fromStdString(c.short_key());
    select_key(key);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("btn_save")->isEnabled(), 15000);
    widget<QListWidget>("list_log")->clear();

    widget<QPushButton>("btn_reboot")->click();
    QTRY_VERIFY2(!log_rows().isEmpty(), "no line");
    QVERIFY2(log_rows().first().startsWith("1 " + key + QStringLiteral(" Перезагрузка камеры")),
             qPrintable(log_rows().join('\n')));
    QVERIFY(fake.served_paths(FakeDevice::Isapi).contains("PUT /System/reboot"));
}

// The chosen device was read at its address, which another device (without
// a card) now holds, or the card read fails: no card was looked at, and the
// read's own line is all the window says.
void TestMainWindowOps::format_cardReadRefusedOrFailed_onlyItsLine_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("served");
    const QString read = QStringLiteral("0 JR0000000064 Получение информации о SD-карте ");
    QTest::newRow("another device took the address")
        << "other"
        << read + QStringLiteral("по адресу 127.0.0.64 отвечает другая камера JR0000000065")
        << QStringList{"GET /device/info"};
    QTest::newRow("the password changed")
        << "password" << read + " Not authorized" << QStringList{};
    QTest::newRow("the card read fails (500)")
        << "500" << read + " Device error" << QStringList{"GET /device/info", "GET /mmc/info"};
}

void TestMainWindowOps::format_cardReadRefusedOrFailed_onlyItsLine()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, line);
    QFETCH(QStringList, served);
    FakeCamera fake(QHostAddress("127.0.0.64"), FakeDevice::Agent, "secret");
    fake.set_agent_info(FakeCamera::agent_info_json("JR0000000064"));
    fake.device().set_document(FakeDevice::Agent, "/mmc/info",
                               "{\"capacity\": 31914983424, \"used\": 1024}");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    add_and_select(agent_record(fake, "JR0000000064"));
    widget<QListWidget>("list_log")->clear();
    if (meanwhile == "other") {
        fake.set_agent_info(FakeCamera::agent_info_json("JR0000000065"));
        fake.device().set_document(FakeDevice::Agent, "/mmc/info", "{\"capacity\": 0}");
    } else if (meanwhile == "password") {
        fake.device().server(FakeDevice::Agent).set_auth(FakeAuth::Digest, "changed");
    } else {
        fake.device().set_document(FakeDevice::Agent, "/mmc/info", "{}", 500);
    }

    box_answers answers({0});
    window_->on_btn_format_sd_clicked();

    QVERIFY(answers.boxes.isEmpty());
    QCOMPARE(log_rows(), QStringList{line});
    QCOMPARE(fake.served_paths(FakeDevice::Agent), served);
}

// The card was read, then, while the question was open, another device took
// the address or the password changed: the format is not started, and the
// line's own reason is all the window says, with no guess about the card.
void TestMainWindowOps::format_deviceChangedDuringQuestion_onlyItsLine_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another device took the address")
        << "other" << QStringLiteral("по адресу 127.0.0.66 отвечает другая камера JR0000000067");
    QTest::newRow("the password changed") << "password" << QStringLiteral(" Not authorized");
}

void TestMainWindowOps::format_deviceChangedDuringQuestion_onlyItsLine()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, reason);
    FakeCamera fake(QHostAddress("127.0.0.66"), FakeDevice::Agent, "secret");
    fake.set_agent_info(FakeCamera::agent_info_json("JR0000000066"));
    fake.device().set_document(FakeDevice::Agent, "/mmc/info",
                               "{\"capacity\": 31914983424, \"used\": 1024}");
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    add_and_select(agent_record(fake, "JR0000000066"));
    widget<QListWidget>("list_log")->clear();

    box_answers answers({0, 0});
    answers.during = [&] {
        if (answers.boxes.size() != 1)
            return;
        if (meanwhile == "other")
            fake.set_agent_info(FakeCamera::agent_info_json("JR0000000067"));
        else
            fake.device().server(FakeDevice::Agent).set_auth(FakeAuth::Digest, "changed");
    };
    window_->on_btn_format_sd_clicked();

    QCOMPARE(answers.boxes.size(), 1); // the question only
    const QStringList rows = log_rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1], QStringLiteral("0 JR0000000066 Запуск форматирования SD-карты ") + reason);
    QVERIFY(!fake.served_paths(FakeDevice::Agent).contains("PUT /mmc/format"));
}

QTEST_MAIN(TestMainWindowOps)
#include "test_main_window_ops.moc"
