// The mass-configuration dialog with its items and workers against simulated
// devices on 127.0.0.x: the row checks, one worker per row doing what its row
// says, the progress and log lines, the dialog refusing to close while
// workers run, and the main window's two ways of opening it.

#include "app/dlg_multi.h"
#include "app/ipv4_input.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/multi_item.h"
#include "app/pass_input.h"
#include "app/thread_multi.h"
#include "device/app_settings.h"
#include "device/jorn_model.h"
#include "device/sadp_api.h"
#include "device/sd_format_poll.h"
#include "support/fake_camera.h"
#include "support/helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>

namespace
{

// Activation tests hand this path, fixed at build time through SADP_STANDIN, to sadp_api as the
// library to load. Each of those tests first writes standin.txt, the file that initTestCase points
// SADP_STANDIN_SCRIPT at, so the activation answer is chosen per test or per row.
const std::string standin_file = SADP_STANDIN;

// A device record as the list holds it before anything was read.
camera record(const std::string &serial, const std::string &ip,
              const std::string &password = "secret")
{
    // Only flag_identity is set and net is left empty, so the row's network fields start blank.
    // Tests that want them prefilled add net and flag_network themselves, as form_hasItsWidgets
    // and add_marked do. Every record gets the same MAC, which is the text form_hasItsWidgets
    // expects in column 1.
    camera c;
    c.serial = serial;
    c.vendor = "Jorn";
    c.mac = "02:4a:4f:52:4e:01";
    c.addr.ip = ip;
    c.password = password;
    c.flags = camera::flag_identity;
    return c;
}

// The record of a camera the probe found, as FakeCamera's ISAPI side
// describes itself.
camera isapi_record(const std::string &ip, const std::string &password = "secret")
{
    // The serial comes from isapi_doc::identity(), so the item's record matches what the fake's
    // Isapi side reports about itself. Clearing the vendor changes the record's short key: the run
    // test expects "K12345678" for such a record, not the serial.
    camera c = record(isapi_doc::identity().serial.toStdString(), ip, password);
    c.vendor.clear();
    return c;
}

// Ticks a box of a row: column 2 activation, 3 network, 4 format,
// 5 firmware, 6 reset.
void tick(QTableWidget *table, int row, int column, bool on = true)
{
    // Some columns hold the QCheckBox itself. Others hold a container widget: the firmware column
    // also holds the file field and its "..." button. So the direct cast is tried first and the
    // children are searched only when it fails.
    QWidget *cell = table->cellWidget(row, column);
    auto *box = qobject_cast<QCheckBox *>(cell);
    if (!box)
        box = cell->findChild<QCheckBox *>();
    box->setChecked(on);
}

QStringList texts(const QSignalSpy &spy)
{
    // Turns each vLog emission into "<first argument> <text>", so whole lines can be compared. For
    // example, the arguments (1, "JR01 100% готово") become "1 JR01 100% готово".
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << QString::number(args[0].toInt()) + " " + args[1].toString();
    return out;
}

// Runs `item` on a worker of its own to its end (at most 20 s), then lets
// its queued lines arrive. False when it did not end in time.
bool run_to_end(MultiItem &item)
{
    // The worker only borrows the item, and both live on this stack frame. The item must not be
    // destroyed while the thread still runs, which is why both waits come before any return.
    ThreadMulti worker(&item);
    worker.start();
    if (!worker.wait(20000)) {
        // A stop is asked for only after the 20 s have passed. The second wait gives the item 10 s
        // more to notice the request and return.
        item.request_stop();
        // An item that does not stop either ends the test here, with this
        // line, rather than at the test's time-out.
        if (!worker.wait(10000))
            qFatal("the item ran on 10 s after its stop");
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

QJsonObject json(const QByteArray &body)
{
    // A body that is not a JSON object gives an empty QJsonObject. Its members then read as
    // undefined, so a comparison fails on the value rather than crashing.
    return QJsonDocument::fromJson(body).object();
}

// Items are handed to DlgMulti as raw pointers, and this holder deletes them when it goes out of
// scope. In most tests it is declared before the dialog, so the reverse order of destruction
// removes the dialog first and the items after it.
struct owned_items {
    QList<MultiItem *> items;
    ~owned_items() { qDeleteAll(items); }
};

} // namespace

// QtTest runs the private slots in the order declared. initTestCase runs once and init/cleanup
// wrap every test function. Each *_data slot supplies the rows for the test function of the same
// name without the suffix.
class test_dlg_multi final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form_hasItsWidgets();
    void validate_rows_data();
    void validate_rows();
    void start_invalidRow_boxAndNothingStarted();
    void constructor_firmwareBox_absoluteExistingFileOnly();

    void run_oneWorkerPerRow_appliesSettings();
    void run_dialogStaysOpen_whileWorkersRun_closesAfter();
    void format_outcomes_data();
    void format_outcomes();
    void format_stop_endsPollAndLeavesLaterSteps_data();
    void format_stop_endsPollAndLeavesLaterSteps();
    void activation_outcomes_data();
    void activation_outcomes();
    void activation_detectAgain_onlyWhileTimingOut();
    void run_otherDeviceAtAddress_onlyReads_data();
    void run_otherDeviceAtAddress_onlyReads();
    void run_writeNotConfirmed_runEnds_data();
    void run_writeNotConfirmed_runEnds();
    void run_confirmationFails_runEndsThere_data();
    void run_confirmationFails_runEndsThere();

    void main_window_marked_rowsFromWindowFields();
    void main_window_file_rowsFromFile();
    void main_window_file_noFormat_errorLineAndEmptyRows();
    void main_window_start_followsListedAddress_data();
    void main_window_start_followsListedAddress();
    void main_window_startAgain_afterRefusal_reachesDevice();
    void main_window_file_keyInEitherForm_data();
    void main_window_file_keyInEitherForm();

  private:
    // Returns the absolute path inside the temporary folder, or an empty string when the file
    // cannot be opened. Truncate lets fw.bin and standin.txt be rewritten with new contents by
    // every test or row that needs them.
    QString write(const QString &name, const QByteArray &bytes);

    // This folder is also the working directory for the whole run. Relative names such as "fw.bin"
    // resolve into it, and the log file vantrell.log is deleted from it before each test.
    QTemporaryDir dir_;
};

void test_dlg_multi::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Making the temporary folder current is what lets validate_rows find "fw.bin" by its relative
    // name.
    QVERIFY(QDir::setCurrent(dir_.path()));
    // The library variable names a file under "none/" that is never created, so nothing is found
    // at that path. The script variable names the standin.txt that the activation tests write.
    qputenv("VANTRELL_SADP_LIBRARY", QFile::encodeName(dir_.filePath("none/libsadp.so")));
    qputenv("SADP_STANDIN_SCRIPT", QFile::encodeName(dir_.filePath("standin.txt")));
    // The format poll pause and the activation retry delay are both cut to 20 ms. With that, a row
    // of ten polls waits about 200 ms instead of the real delay.
    sd_format_poll::set_pause(20);
    MultiItem::activate_retry_ms = 20;
    // These three app_settings switches are cleared once, before any MainWindow is constructed by
    // the main-window tests.
    app_settings.SADP = 0;
    app_settings.SSDP = 0;
    app_settings.AgentMirvo = 0;
}

void test_dlg_multi::init()
{
    QFile::remove(dir_.filePath("vantrell.log"));
}

void test_dlg_multi::cleanup()
{
    // The hooks are reset to empty functions after every test. Lambdas set by a test capture its
    // locals by reference, and a later test must never call into a finished test's stack.
    message_box::set_responder({});
    DlgMulti::set_runner({});
    MultiItem::set_file_chooser({});
}

QString test_dlg_multi::write(const QString &name, const QByteArray &bytes)
{
    QFile f(dir_.filePath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(bytes);
    return f.fileName();
}

// ---- The form ----

void test_dlg_multi::form_hasItsWidgets()
{
    QWidget parent;
    // The parent is given a geometry so the dialog can be checked for being centred over it,
    // rather than over the screen.
    parent.setGeometry(100, 100, 1000, 800);
    DlgMulti dlg(&parent);
    QCOMPARE(dlg.objectName(), QString("DlgMulti"));
    QCOMPARE(dlg.windowTitle(), QString("Массовая настройка"));
    // The default size is larger than the minimum size, so both values are pinned separately.
    QCOMPARE(dlg.size(), QSize(758, 428));
    QCOMPARE(dlg.minimumSize(), QSize(600, 400));
    QCOMPARE(dlg.geometry().center(), parent.geometry().center());
    QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    QCOMPARE(dlg.findChild<QPushButton *>("btn_run")->text(), QString("Старт"));
    auto *table = dlg.findChild<QTableWidget *>("list_cam");
    QStringList headers;
    for (int i = 0; i < table->columnCount(); ++i)
        headers << table->horizontalHeaderItem(i)->text();
    QCOMPARE(headers, QStringList({"Серийный номер", "MAC-адрес", "Активация", "Настройка сети",
                                   "Форматирование SD-карты", "Обновление прошивки",
                                   "Сброс настроек", "Выполнение"}));
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(!table->wordWrap());

    owned_items own;
    camera c = record("JR1", "127.0.0.2");
    c.net = net_settings("127.0.0.2", "255.0.0.0", "127.0.0.1", 1);
    c.flags |= camera::flag_network;
    // Passing action_reset ticks the reset box, column 6, which is checked a few lines below.
    own.items << new MultiItem(c, "", nullptr, MultiItem::action_reset, 0);
    dlg.set_items(own.items);
    QCOMPARE(table->rowCount(), 1);
    // Each row is 40 pixels high, enough to hold the firmware column's field and button.
    QCOMPARE(table->rowHeight(0), 40);
    QCOMPARE(qobject_cast<QLabel *>(table->cellWidget(0, 0))->text(), QString("JR1"));
    QCOMPARE(qobject_cast<QLabel *>(table->cellWidget(0, 1))->text(), QString("02:4a:4f:52:4e:01"));
    // Prefilled from the record; DHCP on and the mode given: "DHCP".
    QCOMPARE(own.items[0]->edit_ip->text(), QString("127.0.0.2"));
    QCOMPARE(own.items[0]->edit_gw->text(), QString("127.0.0.1"));
    QCOMPARE(own.items[0]->combo_mode->currentText(), QString("DHCP"));
    QVERIFY(qobject_cast<QCheckBox *>(table->cellWidget(0, 6))->isChecked());
    auto *bar = qobject_cast<QProgressBar *>(table->cellWidget(0, 7));
    QVERIFY(bar);
    QCOMPARE(bar->format(), QString("%p%"));
    QCOMPARE(bar->maximum(), 100);
    // The item's progress moves the bar.
    emit own.items[0]->progress(42);
    QCOMPARE(bar->value(), 42);

    // "..." replaces the file name with the chosen one; cancelling keeps it.
    QString asked;
    // The chooser is asked with a title and the folder of the current file text. With the file set
    // to <dir>/old.bin below, the folder must be <dir> itself.
    MultiItem::set_file_chooser([&](const QString &title, const QString &folder) {
        asked = title + "|" + folder;
        return QString("/opt/fw/new.bin");
    });
    own.items[0]->edit_file->setText(dir_.filePath("old.bin"));
    auto *dots = table->cellWidget(0, 5)->findChild<QPushButton *>();
    QTest::mousePress(dots, Qt::LeftButton);
    QTest::mouseRelease(dots, Qt::LeftButton);
    QCOMPARE(asked, "Open firmware file|" + dir_.path());
    QCOMPARE(own.items[0]->edit_file->text(), QString("/opt/fw/new.bin"));
    // An empty return is treated as a cancel, so the previous file name must survive.
    MultiItem::set_file_chooser([](const QString &, const QString &) { return QString(); });
    QTest::mousePress(dots, Qt::LeftButton);
    QTest::mouseRelease(dots, Qt::LeftButton);
    QCOMPARE(own.items[0]->edit_file->text(), QString("/opt/fw/new.bin"));
}

// ---- Row checks ----

void test_dlg_multi::validate_rows_data()
{
    // Each letter in the ticks column maps to one box, in column order from 2 to 6.
    QTest::addColumn<QString>("ticks"); // a n f w r: activate network format firmware reset
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("fields"); // address, mask, gateway
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    const QStringList none = {"", "", ""};
    QTest::newRow("nothing ticked") << ""
                                    << "" << none << 0 << false << "JR1 действия не заданы";
    QTest::newRow("reset only") << "r"
                                << "" << none << 0 << true << "";
    // Network and firmware are both ticked and both are wrong, yet only the firmware message
    // appears, with no network lines. The firmware check comes first and the check stops there.
    QTest::newRow("missing firmware before bad address")
        << "nw"
        << "missing.bin" << QStringList{"255.255.255.255", "", ""} << 2 << false
        << "JR1 файл прошивки не найден";
    // "." exists but is a folder, and it is still reported as a missing firmware file.
    QTest::newRow("firmware folder is no file")
        << "w"
        << "." << none << 0 << false << "JR1 файл прошивки не найден";
    // The relative name passes the row check because validate_rows writes fw.bin into the working
    // directory first. Compare the constructor test, where a relative name never sets the firmware
    // flag.
    QTest::newRow("relative firmware in working folder") << "w"
                                                         << "fw.bin" << none << 0 << true << "";
    // Network ticked with every field empty is valid: blank fields keep the device's values.
    QTest::newRow("network, nothing given") << "n"
                                            << "" << none << 0 << true << "";
    QTest::newRow("mask all ones") << "n"
                                   << "" << QStringList{"", "255.255.255.255", ""} << 2 << false
                                   << "JR1\nНеправильная маска сети\n";
    QTest::newRow("mask zero") << "n"
                               << "" << QStringList{"", "0.0.0.0", ""} << 2 << false
                               << "JR1\nНеправильная маска сети\n";
    QTest::newRow("mask with gap") << "n"
                                   << "" << QStringList{"", "255.0.255.0", ""} << 2 << false
                                   << "JR1\nНеправильная маска сети\n";
    QTest::newRow("mask 255.255.255.0")
        << "n"
        << "" << QStringList{"", "255.255.255.0", ""} << 2 << true << "";
    QTest::newRow("mask 0.0.255.0 passes")
        << "n"
        << "" << QStringList{"", "0.0.255.0", ""} << 2 << true << "";
    // DHCP mode (index 1) does not skip the address check; a bad address fails even then.
    QTest::newRow("broadcast address") << "n"
                                       << "" << QStringList{"255.255.255.255", "", ""} << 1 << false
                                       << "JR1\nНеправильный ip-адрес\n";
    QTest::newRow("incomplete address")
        << "n"
        << "" << QStringList{"10.1", "", ""} << 2 << false << "JR1\nНеправильный ip-адрес\n";
    // Errors add up, one line each ending in "\n", after a first line with the serial. The address
    // line comes before the gateway line, and in the next row before the mask line.
    QTest::newRow("address and gateway bad")
        << "n"
        << "" << QStringList{"255.255.255.255", "255.255.255.0", "10.0."} << 2 << false
        << "JR1\nНеправильный ip-адрес\nНеправильный ip-адрес шлюза\n";
    QTest::newRow("address and mask bad")
        << "n"
        << "" << QStringList{"255.255.255.255", "255.255.255.255", ""} << 2 << false
        << "JR1\nНеправильный ip-адрес\nНеправильная маска сети\n";
    // With network unticked, the network fields are not checked at all.
    QTest::newRow("bad address, network not ticked")
        << "a"
        << "" << QStringList{"255.255.255.255", "", ""} << 2 << true << "";
}

void test_dlg_multi::validate_rows()
{
    QFETCH(QString, ticks);
    QFETCH(QString, file);
    QFETCH(QStringList, fields);
    QFETCH(int, mode);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    write("fw.bin", "FIRMWARE");

    // Actions 0 and ui_mode_unset start the row with nothing ticked. The loop below sets every box
    // explicitly, ticking or unticking it.
    MultiItem item(record("JR1", "127.0.0.2"), file, nullptr, 0, MultiItem::ui_mode_unset);
    QTableWidget table(1, 8);
    item.fill_row(&table, 0);
    const QString columns = "anfwr";
    for (int i = 0; i < columns.size(); ++i)
        tick(&table, 0, 2 + i, ticks.contains(columns[i]));
    item.edit_ip->setText(fields[0]);
    item.edit_mask->setText(fields[1]);
    item.edit_gw->setText(fields[2]);
    item.combo_mode->setCurrentIndex(mode);

    QString text;
    QCOMPARE(item.validate(text), ok);
    if (!ok)
        QCOMPARE(text, error);
    // validate keeps the file name exactly as typed and does not turn it into an absolute path.
    QCOMPARE(item.file, file);
    // On success with network ticked, validate copies the mode, the DHCP flag (1 only for mode 1)
    // and the mask into item.net. Every passing network row leaves address and gateway empty, so
    // they must stay empty.
    if (ok && ticks.contains('n')) {
        QCOMPARE(item.mode, mode);
        QCOMPARE(int(item.net.dhcp), mode == 1 ? 1 : 0);
        QCOMPARE(QString::fromStdString(item.net.mask), fields[1]);
        QVERIFY(item.net.ip.empty() && item.net.gateway.empty());
    }
}

void test_dlg_multi::start_invalidRow_boxAndNothingStarted()
{
    owned_items own;
    // JR1 is valid, while JR2 and JR3 both have no action. The single box below proves that
    // checking stops at the first bad row.
    own.items << new MultiItem(record("JR1", "127.0.0.2"), "", nullptr, MultiItem::action_reset, 16)
              << new MultiItem(record("JR2", "127.0.0.3"), "", nullptr, 0, 16)
              << new MultiItem(record("JR3", "127.0.0.4"), "", nullptr, 0, 16);
    DlgMulti dlg;
    dlg.set_items(own.items);
    dlg.show();
    QSignalSpy logs(&dlg, &DlgMulti::vLog);
    QList<message_box> boxes;
    // The responder records each box the dialog asks for and answers 0, the index of its one
    // button.
    message_box::set_responder([&](const message_box &b) {
        boxes << b;
        return 0;
    });
    dlg.findChild<QPushButton *>("btn_run")->click();

    // Only the first invalid row is reported.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].parent, static_cast<QWidget *>(&dlg));
    QCOMPARE(boxes[0].title, QString("Ошибка"));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].text, QString("JR2 действия не заданы"));
    QCOMPARE(boxes[0].buttons.size(), 1);
    QCOMPARE(boxes[0].buttons[0].first, QString("Да"));
    // Nothing was logged, nothing runs and the button stays enabled. So every row is checked
    // before any worker starts, even the valid JR1. The refusal is still written to the log file
    // as an error.
    QVERIFY(logs.isEmpty());
    QCOMPARE(dlg.running, 0);
    QCOMPARE(dlg.worker_count(), 0);
    QVERIFY(dlg.findChild<QPushButton *>("btn_run")->isEnabled());
    QVERIFY(read_log().contains("[error] JR2 действия не заданы"));
}

void test_dlg_multi::constructor_firmwareBox_absoluteExistingFileOnly()
{
    const QString firmware = write("fw.bin", "FIRMWARE");
    const camera c = record("JR1", "127.0.0.2");
    // The firmware flag is set only for an absolute path to an existing regular file. A relative
    // name fails even though fw.bin exists in the working directory, and so do a missing file, a
    // folder and a device file.
    QVERIFY(MultiItem(c, firmware, nullptr, 0, 16).firmware);
    QVERIFY(!MultiItem(c, "fw.bin", nullptr, 0, 16).firmware);
    QVERIFY(!MultiItem(c, dir_.filePath("none.bin"), nullptr, 0, 16).firmware);
    QVERIFY(!MultiItem(c, dir_.path(), nullptr, 0, 16).firmware);
    QVERIFY(!MultiItem(c, "/dev/zero", nullptr, 0, 16).firmware);
    // An all-ones action mask sets every step flag except firmware, which depends only on the file
    // name.
    const MultiItem all(c, "", nullptr, 0xff, 16);
    QVERIFY(all.activate && all.network && all.format && all.reset && !all.firmware);
    // Each of these four bits alone turns the network step on, and 0x40 alone does not.
    for (unsigned bit : {0x02u, 0x04u, 0x08u, 0x10u})
        QVERIFY(MultiItem(c, "", nullptr, bit, 16).network);
    QVERIFY(!MultiItem(c, "", nullptr, 0x40, 16).network);
    // The item's record is a copy, never marked.
    camera marked = c;
    // The item copies the record and clears selected in its copy, so marks in the list do not
    // travel into the dialog.
    marked.selected = 1;
    QCOMPARE(int(MultiItem(marked, "", nullptr, 0, 16).cam.selected), 0);
}

// ---- Runs against devices ----

void test_dlg_multi::run_oneWorkerPerRow_appliesSettings()
{
    FakeCamera a(QHostAddress("127.0.0.2"), FakeDevice::Agent, "Sekret-A");
    FakeCamera b(QHostAddress("127.0.0.3"), FakeDevice::Isapi, "Sekret-B");
    FakeCamera c(QHostAddress("127.0.0.4"), FakeDevice::Agent, "Sekret-C");
    a.set_agent_info(FakeCamera::agent_info_json("JR0000000002"));
    c.set_agent_info(FakeCamera::agent_info_json("JR0000000004"));
    for (FakeCamera *cam : {&a, &b, &c})
        QVERIFY2(cam->start(), qPrintable(cam->error_string()));
    // The uploaded request body is later required to be at least this many bytes long.
    const QByteArray firmware_bytes(300000, 'F');
    const QString firmware = write("fw.bin", firmware_bytes);
    // C's network document is captured before the run, so its settings can be compared after it.
    const QByteArray c_network = c.agent_network();

    owned_items own;
    // A: new address and mask, static, and a firmware upload.
    own.items << new MultiItem(record("JR0000000002", "127.0.0.2", "Sekret-A"), firmware, nullptr,
                               0, 16);
    // B (ISAPI): reset only.
    own.items << new MultiItem(isapi_record("127.0.0.3", "Sekret-B"), "", nullptr,
                               MultiItem::action_reset, 16);
    // C: network with nothing given: its settings go back unchanged.
    own.items << new MultiItem(record("JR0000000004", "127.0.0.4", "Sekret-C"), "", nullptr,
                               MultiItem::action_network, 16);
    // D: nobody there.
    own.items << new MultiItem(record("JR0000000009", "127.0.0.9", "Sekret-D"), "", nullptr,
                               MultiItem::action_reset, 16);

    DlgMulti dlg;
    dlg.set_items(own.items);
    dlg.show();
    auto *table = dlg.findChild<QTableWidget *>("list_cam");
    auto *run = dlg.findChild<QPushButton *>("btn_run");
    QCOMPARE(table->rowCount(), 4);
    QVERIFY(own.items[0]->firmware);
    // A was built with no actions; only its firmware file turns on the upload. Ticking column 3
    // adds the network step.
    tick(table, 0, 3);
    own.items[0]->edit_ip->setText("127.0.0.12");
    own.items[0]->edit_mask->setText("255.255.0.0");
    own.items[0]->combo_mode->setCurrentIndex(MultiItem::mode_static);

    QSignalSpy logs(&dlg, &DlgMulti::vLog);
    QSignalSpy progress_a(own.items[0], &MultiItem::progress);
    QSignalSpy progress_b(own.items[1], &MultiItem::progress);
    run->click();
    // All four workers exist as soon as the click returns, including D, where no device answers.
    QCOMPARE(dlg.running, 4);
    QCOMPARE(dlg.worker_count(), 4);
    QVERIFY(!run->isEnabled());
    // Every cell of a running row is disabled, so its settings cannot change under its worker.
    for (int col = 0; col < 8; ++col)
        QVERIFY(!table->cellWidget(0, col)->isEnabled());
    QCOMPARE(texts(logs).value(0),
             QString("2 ------------ Запуск массовой настройки 4 камер(ы) ------------"));

    QTRY_COMPARE_WITH_TIMEOUT(dlg.running, 0, 30000);
    QCOMPARE(dlg.worker_count(), 0);
    QVERIFY(run->isEnabled());
    // After the run every row is enabled again, and each bar is reset to 0 with an empty format in
    // place of "%p%".
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 8; ++col)
            QVERIFY(table->cellWidget(row, col)->isEnabled());
        auto *bar = qobject_cast<QProgressBar *>(table->cellWidget(row, 7));
        QVERIFY(bar);
        QCOMPARE(bar->value(), 0);
        QVERIFY(bar->format().isEmpty());
    }

    const QStringList lines = texts(logs);
    // D is the one failure; A, B and C are counted as successes.
    QCOMPARE(lines.last(),
             QString("2 ------------ Завершено, 3 камер успешно 1 с ошибками ------------"));
    const QString key_b = QString::fromStdString(own.items[1]->cam.short_key());
    QCOMPARE(key_b, QString("K12345678"));
    const QStringList expected_starts = {
        "1 JR0000000002 Установка сетевых параметров",
        "2 JR0000000002 обновление прошивки успешно завершено",
        "1 " + key_b + " сброс настроек",
        "1 JR0000000004 Установка сетевых параметров",
        "0 JR0000000009 сброс настроек",
    };
    // The start and summary lines plus five row lines: A writes two lines, and B, C and D one
    // each.
    QCOMPARE(lines.size(), 2 + expected_starts.size());
    for (const QString &start : expected_starts) {
        bool found = false;
        for (const QString &line : lines)
            found = found || line.startsWith(start);
        QVERIFY2(found, qPrintable(start + "\n" + lines.join('\n')));
    }
    // Each row's lines come in the order of its steps.
    QVERIFY(lines.indexOf(QRegularExpression("^1 JR0000000002 Уст.*")) <
            lines.indexOf(QRegularExpression("^2 JR0000000002 обн.*")));
    QVERIFY(own.items[0]->success && own.items[1]->success && own.items[2]->success);
    QVERIFY(!own.items[3]->success);

    // A stored the new address and mask, static, and kept its gateway.
    const QJsonObject net_a = json(a.agent_network());
    QCOMPARE(net_a["ipaddr"].toString(), QString("127.0.0.12"));
    QCOMPARE(net_a["netmask"].toString(), QString("255.255.0.0"));
    QCOMPARE(net_a["gateway"].toString(), QString("127.0.0.1"));
    QCOMPARE(net_a["dhcp_enabled"].toBool(), false);
    QVERIFY(a.served_paths(FakeDevice::Agent).contains("PUT /system/update"));
    // The request's body_size is compared with ">=", which allows bytes sent along with the file
    // itself.
    qint64 uploaded = 0;
    for (const FakeRequest &r : a.served(FakeDevice::Agent))
        if (r.method == "PUT" && r.path.endsWith("/system/update"))
            uploaded = r.body_size;
    QVERIFY(uploaded >= firmware_bytes.size());
    // The bar went with the upload and ended at 100.
    QVERIFY(!progress_a.isEmpty());
    QCOMPARE(progress_a.first()[0].toInt(), 0);
    QCOMPARE(progress_a.last()[0].toInt(), 100);
    // Without format or firmware the bar stays at 0.
    for (const QList<QVariant> &p : progress_b)
        QCOMPARE(p[0].toInt(), 0);

    // B resets through the Isapi factoryReset path and gets no network write, since its row had
    // network unticked.
    QVERIFY(b.served_paths(FakeDevice::Isapi).contains("PUT /System/factoryReset?mode=basic"));
    QVERIFY(
        !b.served_paths(FakeDevice::Isapi).contains("PUT /System/Network/interfaces/1/ipAddress"));
    // C got its own settings back.
    QVERIFY(c.served_paths(FakeDevice::Agent).contains("PUT /system/network/lan"));
    const QJsonObject before = json(c_network);
    const QJsonObject after = json(c.agent_network());
    // All four members must match the values captured before the run: the write sent back exactly
    // what it read.
    for (const char *member : {"ipaddr", "netmask", "gateway", "dhcp_enabled"})
        QCOMPARE(after[member], before[member]);
    // No password reaches the log.
    const QString log = read_log();
    // Every password in this test starts with "Sekret-", so this one filter catches a leak of any
    // of them.
    const QStringList leaks = log.split('\n').filter("Sekret-");
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
}

void test_dlg_multi::run_dialogStaysOpen_whileWorkersRun_closesAfter()
{
    FakeCamera a(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    QVERIFY2(a.start(), qPrintable(a.error_string()));
    // A held reply keeps the reset request open at the server until release_held() is called. This
    // keeps the worker busy for as long as the test needs.
    FakeReply held = FakeReply::json("{\"status\": \"ok\"}");
    held.hold = true;
    a.device().set_reply(FakeDevice::Agent, "PUT", "/system/reset", held);

    owned_items own;
    own.items << new MultiItem(record("JR0000000042", "127.0.0.2"), "", nullptr,
                               MultiItem::action_reset, 16);
    DlgMulti dlg;
    dlg.set_items(own.items);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QSignalSpy logs(&dlg, &DlgMulti::vLog);
    auto *run = dlg.findChild<QPushButton *>("btn_run");
    run->click();
    FakeHttpServer &server = a.device().server(FakeDevice::Agent);
    // The checks below run only once the reset request has reached the server.
    QTRY_COMPARE(server.held_count(), 1);

    // Every way of closing is refused while the worker runs; each asks the
    // item to stop, which leaves the reset in flight to end as it does.
    QVERIFY(!dlg.close());
    dlg.reject();
    dlg.accept();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(dlg.isVisible());
    QVERIFY(!run->isEnabled());
    QCOMPARE(dlg.worker_count(), 1);

    // release_held() returns the number of requests it let go, and exactly one was held.
    QCOMPARE(server.release_held(), 1);
    QTRY_COMPARE(dlg.running, 0);
    QCOMPARE(dlg.worker_count(), 0);
    QCOMPARE(texts(logs).last(),
             QString("2 ------------ Завершено, 1 камер успешно 0 с ошибками ------------"));
    // Then it closes, as it was asked to.
    QVERIFY(!dlg.isVisible());

    // Shown again it runs once more with the same items, stays open after
    // a run nobody asked to close, and closes when idle.
    a.device().set_reply(FakeDevice::Agent, "PUT", "/system/reset",
                         FakeReply::json("{\"status\": \"ok\"}"));
    dlg.show();
    run->click();
    QTRY_COMPARE(dlg.running, 0);
    // The spy was not cleared, so the second summary is the second match.
    QCOMPARE(texts(logs).filter("Завершено, 1 камер успешно 0").size(), 2);
    QVERIFY(dlg.isVisible());
    QVERIFY(run->isEnabled());
    dlg.reject();
    QVERIFY(!dlg.isVisible());
}

void test_dlg_multi::format_outcomes_data()
{
    // The value is a FakeDevice service enum stored as int, so it can sit in a data row.
    QTest::addColumn<int>("services");
    QTest::addColumn<QByteArray>("info");
    // -1 no answer, 0 idle, 1..100 formatting; -2 "progress" 30 without
    // "state", -3 formatting without "progress"
    QTest::addColumn<QList<int>>("polls");
    QTest::addColumn<QString>("line"); // the start of the one line
    QTest::addColumn<bool>("success");

    const QByteArray card = "{\"capacity\": 31914983424, \"used\": 1024}";
    // Seeing the idle state at the very first poll means the format never started, and the step
    // fails.
    QTest::newRow("idle at first poll")
        << int(FakeDevice::Agent) << card << QList<int>{0}
        << "0 JR0000000042 Форматирование SD-карты не запущено" << false;
    QTest::newRow("one miss, then idle")
        << int(FakeDevice::Agent) << card << QList<int>{-1, 0}
        << "1 JR0000000042 Форматирование SD-карты завершено" << true;
    QTest::newRow("formatting, then idle")
        << int(FakeDevice::Agent) << card << QList<int>{40, -1, 80, 0}
        << "1 JR0000000042 Форматирование SD-карты завершено" << true;
    // Nine failed polls followed by idle still succeed, while ten failed polls in a row end the
    // step with "timeout".
    QTest::newRow("nine misses, then idle")
        << int(FakeDevice::Agent) << card << QList<int>{-1, -1, -1, -1, -1, -1, -1, -1, -1, 0}
        << "1 JR0000000042 Форматирование SD-карты завершено" << true;
    QTest::newRow("ten misses") << int(FakeDevice::Agent) << card
                                << QList<int>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}
                                << "0 JR0000000042 Форматирование SD-карты: timeout" << false;
    // A poll that has a state but no "progress" sends the previous value again instead of moving
    // the bar.
    QTest::newRow("formatting, no progress given: the bar stays")
        << int(FakeDevice::Agent) << card << QList<int>{40, -3, -3, 0}
        << "1 JR0000000042 Форматирование SD-карты завершено" << true;
    // Without the bound on the polls these two never end (the handler's
    // answer after the list is idle, which ends them too late).
    const QList<int> endless = QVector<int>(MultiItem::format_poll_limit, 50).toList();
    QTest::newRow("formatting forever")
        << int(FakeDevice::Agent) << card << endless
        << "0 JR0000000042 Форматирование SD-карты: timeout" << false;
    const QList<int> stateless = QVector<int>(MultiItem::format_poll_limit, -2).toList();
    QTest::newRow("never says its state")
        << int(FakeDevice::Agent) << card << stateless
        << "0 JR0000000042 Форматирование SD-карты: timeout" << false;
    // A card capacity of 0 ends the step without any polls. The line says no card was found, and
    // the item still counts as a success.
    QTest::newRow("no card") << int(FakeDevice::Agent)
                             << QByteArray("{\"capacity\": 0, \"used\": 0}") << QList<int>{}
                             << "2 JR0000000042 SD-карта не обнаружена" << true;
    // On an Isapi device the format is reported as unsupported, the item fails and nothing is
    // polled.
    QTest::newRow("ISAPI device") << int(FakeDevice::Isapi) << card << QList<int>{}
                                  << "2 K12345678 Форматирование не поддерживается" << false;
    // Refusing the format start (500) fails the step. The line begins with the step's prefix and
    // carries the error after it.
    QTest::newRow("format refused") << int(FakeDevice::Agent) << card << QList<int>{}
                                    << "0 JR0000000042 Форматирование SD-карты: " << false;
}

void test_dlg_multi::format_outcomes()
{
    QFETCH(int, services);
    QFETCH(QByteArray, info);
    QFETCH(QList<int>, polls);
    QFETCH(QString, line);
    QFETCH(bool, success);

    FakeCamera dev(QHostAddress("127.0.0.2"), services, "secret");
    dev.device().set_document(FakeDevice::Agent, "/mmc/info", info);
    // The handler runs on the server's thread while the test reads poll afterwards, so both sides
    // take this mutex.
    std::mutex mutex;
    int poll = 0;
    dev.device().set_handler(FakeDevice::Agent, "GET", "/mmc/format", [&](const FakeRequest &) {
        std::lock_guard<std::mutex> lock(mutex);
        // Once the list runs out the answer is idle, so a row that polls too long ends late
        // instead of hanging.
        const int answer = poll < polls.size() ? polls[poll] : 0;
        ++poll;
        if (answer == -1)
            return FakeReply::json("{\"status\": \"busy\"}", 500);
        if (answer == -2)
            return FakeReply::json("{\"progress\": 30}");
        if (answer == -3)
            return FakeReply::json("{\"state\": \"FORMATTING\"}");
        return FakeReply::json(answer == 0 ? QByteArray("{\"progress\": 100, \"state\": \"IDLE\"}")
                                           : "{\"progress\": " + QByteArray::number(answer) +
                                                 ", \"state\": \"FORMATTING\"}");
    });
    // Only this row changes the reply to the format start, so it is picked by its data tag.
    if (QByteArray(QTest::currentDataTag()) == "format refused")
        dev.device().set_reply(FakeDevice::Agent, "PUT", "/mmc/format",
                               FakeReply::json("{\"status\": \"error\"}", 500));
    QVERIFY2(dev.start(), qPrintable(dev.error_string()));

    const camera listed = services == FakeDevice::Isapi ? isapi_record("127.0.0.2")
                                                        : record("JR0000000042", "127.0.0.2");
    MultiItem item(listed, "", nullptr, MultiItem::action_format, 16);
    QSignalSpy logs(&item, &MultiItem::vLog);
    QSignalSpy progress(&item, &MultiItem::progress);
    // The long rows poll without a pause to speak of.
    const int pause = sd_format_poll::pause();
    // Only rows with more than 100 polls get a 1 ms pause; the rest keep the 20 ms one.
    if (polls.size() > 100)
        sd_format_poll::set_pause(1);
    // This is run_to_end by hand, so the pause is restored before QVERIFY can leave the function
    // early.
    ThreadMulti worker(&item);
    worker.start();
    const bool ended = worker.wait(30000);
    sd_format_poll::set_pause(pause);
    if (!ended) {
        item.request_stop();
        if (!worker.wait(10000))
            qFatal("the item ran on 10 s after its stop");
    }
    QVERIFY(ended);
    QCoreApplication::processEvents();

    const QStringList lines = texts(logs);
    // Every outcome produces exactly one line from the item.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
    QCOMPARE(item.success, success);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The item polls exactly as many times as the list gives answers, never more. For the
        // endless rows that number is format_poll_limit.
        QCOMPARE(poll, int(polls.size()));
    }
    QList<int> values;
    for (const QList<QVariant> &p : progress)
        values << p[0].toInt();
    // The expected progress values start with two 0s. Then each answer adds a value: -1 adds
    // nothing, -2 adds 30, -3 repeats the last value, 0 adds 100, and any other number adds
    // itself. For example, {40, -1, 80, 0} gives {0, 0, 40, 80, 100}, and an empty list gives {0,
    // 0}.
    QList<int> answered = {0, 0};
    for (int p : polls) {
        if (p == -3)
            answered << answered.last();
        else if (p == -2)
            answered << 30;
        else if (p >= 0)
            answered << (p == 0 ? 100 : p);
    }
    QCOMPARE(values, answered);
    // A timeout is also written to the log file as an error line with the serial.
    if (line.contains("timeout"))
        QVERIFY(read_log().contains("[error] JR0000000042 timeout"));
}

void test_dlg_multi::format_stop_endsPollAndLeavesLaterSteps_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("dialog"); // asked by closing the dialog, else by the item
    QTest::newRow("during the pause") << "pause" << false;
    QTest::newRow("poll in flight") << "in flight" << false;
    QTest::newRow("dialog closed during the pause") << "pause" << true;
    QTest::newRow("dialog closed, poll in flight") << "in flight" << true;
}

void test_dlg_multi::format_stop_endsPollAndLeavesLaterSteps()
{
    QFETCH(QString, when);
    QFETCH(bool, dialog);
    const bool in_flight = when == "in flight";

    // A device whose format never ends.
    FakeCamera dev(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    dev.device().set_document(FakeDevice::Agent, "/mmc/info",
                              "{\"capacity\": 31914983424, \"used\": 1024}");
    // Both handlers run on the server's thread, so the flags they share with the test are atomic.
    std::atomic<bool> formatting{false};
    std::atomic<int> polls{0};
    dev.device().set_handler(FakeDevice::Agent, "PUT", "/mmc/format", [&](const FakeRequest &) {
        formatting = true;
        return FakeReply::json("{\"status\": \"ok\"}");
    });
    dev.device().set_handler(FakeDevice::Agent, "GET", "/mmc/format", [&](const FakeRequest &) {
        ++polls;
        FakeReply r = FakeReply::json("{\"progress\": 10, \"state\": \"FORMATTING\"}");
        // With in_flight the first poll is held open; otherwise every poll would answer at once.
        r.hold = in_flight;
        return r;
    });
    QVERIFY2(dev.start(), qPrintable(dev.error_string()));
    FakeHttpServer &server = dev.device().server(FakeDevice::Agent);

    // The real pause is never waited out: a minute here.
    const int pause = sd_format_poll::pause();
    // With in_flight a 1 ms pause makes the first poll go out at once. Otherwise the 60 s pause
    // keeps the item waiting, so only an interrupted pause can end in time.
    sd_format_poll::set_pause(in_flight ? 1 : 60000);
    const auto restore = qScopeGuard([pause] { sd_format_poll::set_pause(pause); });
    owned_items own;
    own.items << new MultiItem(record("JR0000000042", "127.0.0.2"), "", nullptr,
                               MultiItem::action_format | MultiItem::action_reset, 16);
    MultiItem *item = own.items[0];
    QSignalSpy logs(item, &MultiItem::vLog);
    DlgMulti dlg;
    // A failed check must not leave the worker polling for a minute.
    const auto stop_anyway = qScopeGuard([&] {
        item->request_stop();
        server.release_held();
    });
    dlg.set_items(own.items);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.findChild<QPushButton *>("btn_run")->click();
    QCOMPARE(dlg.running, 1);
    if (in_flight)
        QTRY_COMPARE(server.held_count(), 1);
    else
        QTRY_VERIFY(formatting.load());

    // The stop must take effect in under 5 s, far less than the 60 s pause.
    QElapsedTimer clock;
    clock.start();
    if (dialog) {
        QVERIFY(!dlg.close());
        QVERIFY(dlg.isVisible()); // refused while the worker runs
    } else {
        item->request_stop();
    }
    if (in_flight) {
        QCOMPARE(server.release_held(), 1);
    }
    QTRY_COMPARE(dlg.running, 0);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The dialog closes by itself once the worker asked by its close ends.
    QCOMPARE(dlg.isVisible(), !dialog);
    // A stop during the pause comes before the first poll, so no poll is made. A stop while a poll
    // is in flight leaves exactly that one poll.
    QCOMPARE(polls.load(), in_flight ? 1 : 0);
    // The step stopped says so, and so does the run for the steps it left.
    QCOMPARE(texts(logs),
             (QStringList{"0 JR0000000042 Форматирование SD-карты: прервано",
                          "0 JR0000000042 Массовая настройка прервана, остальные действия не "
                          "выполнены"}));
    QVERIFY(!item->success);
    // No reset request reached the device: the stop ended the run before the later step.
    for (const FakeRequest &r : dev.device().requests(FakeDevice::Agent))
        QVERIFY2(!r.path.endsWith("/system/reset"), "a step after the stop was run");
}

void test_dlg_multi::activation_outcomes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("binding");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("success");
    // The expected line of the refused row carries the same 2018 that the script line gives.
    QTest::newRow("activated") << QByteArray("activate * 1\n") << true
                               << "1 JR0000000042 Активация Успешно" << true;
    QTest::newRow("refused") << QByteArray("activate * 0 2018\n") << true
                             << "0 JR0000000042 Активация Ошибка 2018 Устройтсво заблокировано"
                             << false;
    // With no binding (api is nullptr) the item skips activation entirely: there is no line and it
    // counts as a success.
    QTest::newRow("no binding") << QByteArray() << false << "" << true;
}

void test_dlg_multi::activation_outcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, binding);
    QFETCH(QString, line);
    QFETCH(bool, success);
    // The script is written before sadp_api is constructed for this row.
    write("standin.txt", script);

    FakeCamera dev(QHostAddress("127.0.0.2"), FakeDevice::Agent, "first-pass");
    QVERIFY2(dev.start(), qPrintable(dev.error_string()));
    sadp_api api(QString::fromStdString(standin_file).toStdWString());
    QVERIFY(api.is_loaded());
    MultiItem item(record("JR0000000042", "127.0.0.2", "first-pass"), "", binding ? &api : nullptr,
                   MultiItem::action_activate, 16);
    QSignalSpy logs(&item, &MultiItem::vLog);
    QVERIFY(run_to_end(item));

    QCOMPARE(texts(logs), line.isEmpty() ? QStringList() : QStringList{line});
    QCOMPARE(item.success, success);
    // Detected again after a successful activation, once without one; a
    // refused activation leaves the device alone.
    QCOMPARE(dev.served_paths(FakeDevice::Agent).contains("GET /device/info"), success);
    // The protocol becomes known only through the detection after the activation.
    QCOMPARE(item.cam.proto, success ? camera::proto_agent : camera::proto_unknown);
    QVERIFY(!read_log().contains("first-pass"));
}

void test_dlg_multi::activation_detectAgain_onlyWhileTimingOut()
{
    write("standin.txt", "activate * 1\n");
    sadp_api api(QString::fromStdString(standin_file).toStdWString());
    QVERIFY(api.is_loaded());

    // A device that answers its first detection too late (the transfer
    // times out) is asked again and found.
    FakeCamera dev(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
    // The first identity read is delayed by 2500 ms, enough for the item's transfer to time out.
    // Every later read answers at once.
    std::atomic<int> asked{0};
    dev.device().set_handler(FakeDevice::Agent, "GET", "/device/info", [&](const FakeRequest &) {
        FakeReply reply = FakeReply::json(FakeCamera::agent_info_json());
        if (asked++ == 0)
            reply.delay_ms = 2500;
        return reply;
    });
    QVERIFY2(dev.start(), qPrintable(dev.error_string()));
    MultiItem late(record("JR0000000042", "127.0.0.2"), "", &api, MultiItem::action_activate, 16);
    QVERIFY(run_to_end(late));
    QString log = read_log();
    // The first attempt is logged with error=28, the second succeeds, and there is no third.
    QVERIFY2(log.contains("mulititem: activate detect 0: =0 error=28"), qPrintable(log));
    QVERIFY(log.contains("mulititem: activate detect 1: =1 error="));
    QVERIFY(!log.contains("mulititem: activate detect 2:"));
    QVERIFY(late.success);

    // Any other failure ends the detections at once.
    QFile::remove(dir_.filePath("vantrell.log"));
    // No device listens at .9; the failure there is logged with error=7 and nobody is asked again.
    MultiItem gone(record("JR0000000043", "127.0.0.9"), "", &api, MultiItem::action_activate, 16);
    QVERIFY(run_to_end(gone));
    log = read_log();
    QVERIFY2(log.contains("mulititem: activate detect 0: =0 error=7"), qPrintable(log));
    QVERIFY(!log.contains("mulititem: activate detect 1:"));
    // The activation itself succeeded, so the item did.
    QVERIFY(gone.success);
}

// Two devices on one address: the row names one, another answers at its
// address. Only reads reach the device that answered, the row's line names
// both and the address, and the row fails; the control row next to it gets
// its settings.
void test_dlg_multi::run_otherDeviceAtAddress_onlyReads_data()
{
    QTest::addColumn<int>("services"); // of the device that answers at .18
    QTest::addColumn<bool>("activate");
    QTest::addColumn<QString>("answering"); // its short key
    QTest::newRow("an agent device") << int(FakeDevice::Agent) << false << "JR0000000019";
    QTest::newRow("a camera") << int(FakeDevice::Isapi) << false << "K12345678";
    // Activation goes by serial through the library; the detection after it
    // finds the other device.
    QTest::newRow("after the activation") << int(FakeDevice::Agent) << true << "JR0000000019";
}

void test_dlg_multi::run_otherDeviceAtAddress_onlyReads()
{
    QFETCH(int, services);
    QFETCH(bool, activate);
    QFETCH(QString, answering);
    write("standin.txt", "activate * 1\n");
    sadp_api api(QString::fromStdString(standin_file).toStdWString());
    QVERIFY(api.is_loaded());

    // Every row runs a fake at .18 that reports a serial other than the row's own. For the Isapi
    // row it is the Isapi identity with short key K12345678.
    FakeCamera other(QHostAddress("127.0.0.18"), services, "secret");
    other.set_agent_info(FakeCamera::agent_info_json("JR0000000019"));
    FakeCamera control(QHostAddress("127.0.0.20"), FakeDevice::Agent, "secret");
    control.set_agent_info(FakeCamera::agent_info_json("JR0000000020"));
    QVERIFY2(other.start(), qPrintable(other.error_string()));
    QVERIFY2(control.start(), qPrintable(control.error_string()));

    // Network and reset are the writes that must never reach .18. Activation is added only in the
    // third row.
    const unsigned actions = MultiItem::action_network | MultiItem::action_reset |
                             (activate ? MultiItem::action_activate : 0u);
    owned_items own;
    own.items << new MultiItem(record("JR0000000018", "127.0.0.18"), "", &api, actions, 16)
              << new MultiItem(record("JR0000000020", "127.0.0.20"), "", &api, actions, 16);
    DlgMulti dlg;
    dlg.set_items(own.items);
    dlg.show();
    // Both rows get new addresses, so the control row's write can be checked on its device.
    own.items[0]->edit_ip->setText("127.0.0.50");
    own.items[1]->edit_ip->setText("127.0.0.51");
    QSignalSpy logs(&dlg, &DlgMulti::vLog);
    dlg.findChild<QPushButton *>("btn_run")->click();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.running, 0, 20000);

    const QStringList lines = texts(logs);
    QStringList refused;
    if (activate)
        refused << "1 JR0000000018 Активация Успешно";
    refused << "0 JR0000000018 по адресу 127.0.0.18 отвечает другая камера " + answering;
    // Filtering on " JR0000000018 " picks out exactly this row's lines.
    QCOMPARE(lines.filter(" JR0000000018 "), refused);
    QVERIFY(!own.items[0]->success);
    // The item keeps its own serial and does not take on the identity of the device that answered.
    QCOMPARE(QString::fromStdString(own.items[0]->cam.serial), QString("JR0000000018"));
    // Only GET requests reached the other device, on either of its services.
    for (FakeDevice::Service side : {FakeDevice::Agent, FakeDevice::Isapi})
        for (const QString &path : other.served_paths(side))
            QVERIFY2(path.startsWith("GET "), qPrintable(path));

    QVERIFY(own.items[1]->success);
    // The control row next to the refused row was still written: a refusal stays with its own row.
    QCOMPARE(json(control.agent_network()).value("ipaddr").toString(), QString("127.0.0.51"));
    QVERIFY(control.served_paths(FakeDevice::Agent).contains("PUT /system/reset"));
    QCOMPARE(lines.last(),
             QString("2 ------------ Завершено, 1 камер успешно 1 с ошибками ------------"));
}

// Each write asks who answers at the address first, whatever the steps
// before it found: a first detection that could not identify anybody, an
// activation that failed (and so detected nothing), or an address that went
// to another device while the item's format ran. Nothing is written there,
// the line of the step says why, and the run ends with it.
void test_dlg_multi::run_writeNotConfirmed_runEnds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<unsigned>("actions");
    QTest::addColumn<QStringList>("lines");

    // Every expected line starts with the level and the serial, "0 JR0000000030 ".
    const QString x = QStringLiteral("JR0000000030 ");
    const QString other =
        QStringLiteral("по адресу 127.0.0.30 отвечает другая камера JR0000000031");
    const QString done = "1 " + x + QStringLiteral("Форматирование SD-карты завершено");
    // The identity read fails with 500, and the reset line carries "Device error" after the step's
    // text.
    QTest::newRow("its identity fails (500)")
        << "500" << MultiItem::action_reset
        << QStringList{"0 " + x + QStringLiteral("сброс настроек  Device error")};
    QTest::newRow("after a failed activation")
        << "activation" << (MultiItem::action_activate | MultiItem::action_reset)
        << QStringList{"0 " + x + QStringLiteral("Активация Ошибка 2018 Устройтсво заблокировано"),
                       "0 " + x + QStringLiteral("сброс настроек ") + other};
    // Not detected yet: the card's information is asked after a detection,
    // which meets the other device.
    QTest::newRow("after a failed activation, the format")
        << "activation, undetected"
        << (MultiItem::action_activate | MultiItem::action_format | MultiItem::action_reset)
        << QStringList{"0 " + x + QStringLiteral("Активация Ошибка 2018 Устройтсво заблокировано"),
                       "0 " + x + QStringLiteral("Форматирование SD-карты: ") + other};
    // The first line is a successful format; then the address has changed hands before the reset.
    QTest::newRow("taken during the format, then the reset")
        << "handover" << (MultiItem::action_format | MultiItem::action_reset)
        << QStringList{done, "0 " + x + QStringLiteral("сброс настроек ") + other};
    // The upload is refused, and the reset after it is not even tried.
    QTest::newRow("taken during the format, then the upload")
        << "handover" << (MultiItem::action_format | MultiItem::action_reset)
        << QStringList{done, "0 " + x + QStringLiteral("обновление прошивки ошибка: ") + other};
}

void test_dlg_multi::run_writeNotConfirmed_runEnds()
{
    QFETCH(QString, kind);
    QFETCH(unsigned, actions);
    QFETCH(QStringList, lines);
    // The script refuses every activation, but only rows with action_activate ask for one.
    write("standin.txt", "activate * 0 2018\n");
    sadp_api api(QString::fromStdString(standin_file).toStdWString());
    QVERIFY(api.is_loaded());
    // Only the upload row writes a firmware file. Its absolute path turns the firmware step on.
    const bool upload = QByteArray(QTest::currentDataTag()).endsWith("upload");
    const QString firmware = upload ? write("fw.bin", QByteArray(4096, 'F')) : QString();

    FakeCamera at_30(QHostAddress("127.0.0.30"), FakeDevice::Agent, "secret");
    at_30.set_agent_info(FakeCamera::agent_info_json("JR0000000031"));
    // The flag starts true in every kind except "handover". It only steers the handover row's
    // identity handler; the other kinds answer with the agent info set above.
    std::atomic<bool> handed_over{kind != "handover"};
    if (kind == "500") {
        // In the "500" kind every identity read fails with 500.
        at_30.device().set_document(FakeDevice::Agent, "/device/info", "{}", 500);
    } else if (kind == "handover") {
        // JR0000000030 answers until its format has ended; JR0000000031
        // holds the address from then on.
        at_30.device().set_handler(
            FakeDevice::Agent, "GET", "/device/info", [&](const FakeRequest &) {
                return FakeReply::json(
                    FakeCamera::agent_info_json(handed_over ? "JR0000000031" : "JR0000000030"));
            });
        at_30.device().set_document(FakeDevice::Agent, "/mmc/info",
                                    "{\"capacity\": 31914983424, \"used\": 1024}");
    }
    // The format runs for one poll, then the address changes hands.
    std::atomic<int> polls{0};
    // The format handler is registered for every kind but is reached only in handover. The first
    // poll answers 50, and the second hands the address over and answers idle.
    at_30.device().set_handler(FakeDevice::Agent, "GET", "/mmc/format", [&](const FakeRequest &) {
        if (polls++ == 0)
            return FakeReply::json("{\"progress\": 50, \"state\": \"FORMATTING\"}");
        handed_over = true;
        return FakeReply::json("{\"progress\": 100, \"state\": \"IDLE\"}");
    });
    QVERIFY2(at_30.start(), qPrintable(at_30.error_string()));

    // Listed and read before: its protocol is known.
    camera listed = record("JR0000000030", "127.0.0.30");
    if (kind != "activation, undetected")
        listed.proto = camera::proto_agent;
    MultiItem item(listed, firmware, &api, actions, 16);
    QSignalSpy logs(&item, &MultiItem::vLog);
    QVERIFY(run_to_end(item));

    QCOMPARE(texts(logs), lines);
    QVERIFY(!item.success);
    const QStringList served = at_30.served_paths(FakeDevice::Agent);
    const QStringList written = served.filter(QRegularExpression("^PUT "));
    // Only the handover rows wrote anything, the format start made while JR0000000030 still
    // answered.
    QCOMPARE(written, kind == "handover" ? QStringList{"PUT /mmc/format"} : QStringList{});
}

// A card read or a write that does not get its own device's identity at the
// address ends the item's run there: another device took the address after
// the item's detection, or the password is wrong. Its line says why in the
// read's own words, no card is guessed at, and nothing is written.
void test_dlg_multi::run_confirmationFails_runEndsThere_data()
{
    // JR0000000066 (without a card) takes the address once JR0000000065 has
    // answered that many identity reads, or its card read.
    QTest::addColumn<int>("own_answers");
    QTest::addColumn<bool>("after_card");
    QTest::addColumn<QByteArray>("device_password");
    QTest::addColumn<unsigned>("actions");
    QTest::addColumn<QStringList>("lines");

    const QString x = QStringLiteral("0 JR0000000065 ");
    const QString other =
        QStringLiteral("по адресу 127.0.0.65 отвечает другая камера JR0000000066");
    const unsigned reset = MultiItem::action_reset;
    // The device's password differs from the item's "secret", so every read is refused as not
    // authorized. 99 reads are never reached, so the address is never handed over.
    QTest::newRow("wrong password, reset only")
        << 99 << false << QByteArray("other") << reset
        << QStringList{x + QStringLiteral("сброс настроек  Not authorized")};
    QTest::newRow("wrong password, the card read")
        << 99 << false << QByteArray("other") << (MultiItem::action_format | reset)
        << QStringList{x + QStringLiteral("Форматирование SD-карты:  Not authorized")};
    // The first identity read names JR0000000065 and hands the address over. The card read then
    // sees the other device, and the step reports that device rather than a missing card.
    QTest::newRow("the card read after the address changed hands")
        << 1 << false << QByteArray("secret") << (MultiItem::action_format | reset)
        << QStringList{x + QStringLiteral("Форматирование SD-карты: ") + other};
    // The card read answers with a real card and hands the address over. The format start then
    // meets JR0000000066.
    QTest::newRow("the format start after the card read")
        << 99 << true << QByteArray("secret") << (MultiItem::action_format | reset)
        << QStringList{x + QStringLiteral("Форматирование SD-карты: ") + other};
    // Two identity reads name JR0000000065; from the third on, JR0000000066 answers before the
    // network write.
    QTest::newRow("the network settings")
        << 2 << false << QByteArray("secret") << (MultiItem::action_network | reset)
        << QStringList{x + QStringLiteral("Установка сетевых параметров ") + other};
}

void test_dlg_multi::run_confirmationFails_runEndsThere()
{
    QFETCH(int, own_answers);
    QFETCH(bool, after_card);
    QFETCH(QByteArray, device_password);
    QFETCH(unsigned, actions);
    QFETCH(QStringList, lines);

    FakeCamera at_65(QHostAddress("127.0.0.65"), FakeDevice::Agent, device_password);
    std::atomic<int> reads{0};
    std::atomic<bool> handed_over{false};
    at_65.device().set_handler(FakeDevice::Agent, "GET", "/device/info", [&](const FakeRequest &) {
        // The owner is sampled before reads is incremented, so the read that reaches own_answers
        // still names JR0000000065. With own_answers 1, read 1 names JR0000000065 and reads 2 and
        // later name JR0000000066.
        const bool other = handed_over;
        if (++reads == own_answers)
            handed_over = true;
        return FakeReply::json(
            FakeCamera::agent_info_json(other ? "JR0000000066" : "JR0000000065"));
    });
    // After the handover the card document changes to capacity 0. This also lets the "the format
    // start after the card read" row hand over right after the card read.
    at_65.device().set_handler(FakeDevice::Agent, "GET", "/mmc/info", [&](const FakeRequest &) {
        const bool other = handed_over;
        if (after_card)
            handed_over = true;
        return FakeReply::json(other ? "{\"capacity\": 0}"
                                     : "{\"capacity\": 31914983424, \"used\": 1024}");
    });
    QVERIFY2(at_65.start(), qPrintable(at_65.error_string()));

    camera listed = record("JR0000000065", "127.0.0.65");
    listed.proto = camera::proto_agent;
    // No sadp_api and no firmware, so activation and upload are out of every row.
    MultiItem item(listed, QString(), nullptr, actions, 16);
    // A new address is set directly, so the network row has something to write. The final check
    // shows the device still has .65.
    item.net.ip = "127.0.0.66";
    QSignalSpy logs(&item, &MultiItem::vLog);
    QVERIFY(run_to_end(item));

    QCOMPARE(texts(logs), lines);
    QVERIFY(!item.success);
    QCOMPARE(at_65.served_paths(FakeDevice::Agent).filter(QRegularExpression("^PUT ")),
             QStringList{});
    QCOMPARE(json(at_65.agent_network()).value("ipaddr").toString(), QString("127.0.0.65"));
}

// ---- The main window's two buttons ----

namespace
{

// The camlist view shows the model through a QSortFilterProxyModel. This returns its source
// JornModel, or nullptr when the view's model is not such a proxy.
JornModel *model_of(MainWindow &w)
{
    auto *view = w.findChild<QTableView *>("camlist");
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    return proxy ? qobject_cast<JornModel *>(proxy->sourceModel()) : nullptr;
}

// Each record is listed with its own network settings and flag_network. The tests then show that
// these do not reach the dialog's fields.
void add_marked(JornModel &m, const camera &c, bool mark = true)
{
    camera rec = c;
    rec.net = net_settings("127.0.0.50", "255.0.0.0", "127.0.0.1", 1);
    rec.flags |= camera::flag_network;
    m.add_camera(rec);
    // toggle_selected flips the mark, so a second call on the same row unmarks it.
    if (mark)
        m.toggle_selected(m.row_of(QString::fromStdString(rec.short_key())));
}

// Reads the serial label in column 0 of every row, in table order.
QStringList row_keys(DlgMulti &dlg)
{
    auto *table = dlg.findChild<QTableWidget *>("list_cam");
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << qobject_cast<QLabel *>(table->cellWidget(r, 0))->text();
    return out;
}

} // namespace

void test_dlg_multi::main_window_marked_rowsFromWindowFields()
{
    const QString firmware = write("fw.bin", "FIRMWARE");
    MainWindow w;
    JornModel *m = model_of(w);
    QVERIFY(m);
    add_marked(*m, record("JR01", "127.0.0.2", "stored"));
    add_marked(*m, record("JR02", "127.0.0.3", "stored"));
    add_marked(*m, record("JR03", "127.0.0.4", "stored"), false);
    // The typed password goes into every item, while the list's own records keep "stored".
    w.findChild<PassInput *>("txt_password")->setText("typed");
    w.findChild<QLineEdit *>("txt_filename")->setText(firmware);
    // Another device is selected: the log shows only its rows, but the run's
    // lines stay in view once the dialog has closed.
    w.selected_key = "JR03";

    // QPointer goes null when an item is deleted, which shows the items are gone once the dialog
    // returns.
    QList<QPointer<MultiItem>> seen;
    bool filter_during = true;
    // The runner is called with the built dialog in place of running it normally. When it returns,
    // the window tears the dialog and its items down.
    DlgMulti::set_runner([&](DlgMulti &dlg) {
        filter_during = w.log_filter;
        QCOMPARE(dlg.parentWidget(), static_cast<QWidget *>(&w));
        QVERIFY(dlg.isModal());
        QCOMPARE(row_keys(dlg), QStringList({"JR01", "JR02"}));
        for (MultiItem *item : dlg.items) {
            seen << item;
            QCOMPARE(QString::fromStdString(item->cam.password), QString("typed"));
            QVERIFY(item->cam.net.empty());
            QVERIFY(item->firmware);
            QCOMPARE(item->edit_file->text(), firmware);
            QVERIFY(item->edit_ip->isEmpty());
            QCOMPARE(item->combo_mode->currentText(), QString("Не задано"));
            // Nothing is ticked when the dialog is opened from the marks; only the firmware file
            // is carried over from the window.
            QVERIFY(!item->activate && !item->network && !item->format && !item->reset);
        }
        // The dialog's lines reach the on-screen log as they are.
        emit dlg.vLog(1, "JR01 100% готово");
    });
    // The button reaches its slot by name (it follows the marks otherwise).
    auto *button = w.findChild<QPushButton *>("btn_multi");
    button->setEnabled(true);
    // The log filter is lifted for the time the dialog runs and put back after it.
    button->click();

    QCOMPARE(seen.size(), 2);
    QVERIFY(!filter_during);
    QVERIFY(w.log_filter);
    for (const QPointer<MultiItem> &p : seen)
        QVERIFY(p.isNull());
    auto *log = w.findChild<QListWidget *>("list_log");
    QVERIFY(log->item(log->count() - 1)->text().endsWith("JR01 100% готово"));
    QVERIFY(!log->item(log->count() - 1)->isHidden());
    // The list's own records keep their passwords.
    QCOMPARE(QString::fromStdString(m->find_camera("JR01")->password), QString("stored"));
}

void test_dlg_multi::main_window_file_rowsFromFile()
{
    MainWindow w;
    JornModel *m = model_of(w);
    add_marked(*m, record("JR01", "127.0.0.2", "stored"));
    add_marked(*m, record("JR02", "127.0.0.3", "stored"));
    // JR02 is listed and marked; JR09 is not listed. So only one line of the file matches a
    // device.
    const QString file = write("settings.csv", "JR02,from-file,1,10.0.0.7,,,,,,\n"
                                               "JR09,x,1,,,,,,,\n");
    QStringList titles;
    MultiItem::set_file_chooser([&](const QString &title, const QString &folder) {
        titles << title + "|" + folder;
        return file;
    });
    int shown = 0;
    bool filter_during = false;
    DlgMulti::set_runner([&](DlgMulti &dlg) {
        ++shown;
        filter_during = w.log_filter;
        // Rows from the file come first, followed by the marked devices that the file did not
        // name.
        QCOMPARE(row_keys(dlg), QStringList({"JR02", "JR01"}));
        MultiItem *from_file = dlg.items[0];
        QCOMPARE(QString::fromStdString(from_file->cam.password), QString("from-file"));
        QVERIFY(from_file->activate && from_file->network);
        QCOMPARE(from_file->edit_ip->text(), QString("10.0.0.7"));
        QCOMPARE(from_file->combo_mode->currentText(), QString("Не задано"));
        MultiItem *other = dlg.items[1];
        QCOMPARE(QString::fromStdString(other->cam.password), QString("stored"));
        // A row not named by the file shows the static mode, and its address field is empty even
        // though its listed record has an address.
        QCOMPARE(other->combo_mode->currentText(), QString("Статический"));
        QVERIFY(other->edit_ip->isEmpty());
    });
    auto *button = w.findChild<QPushButton *>("btn_multi_file");
    button->setEnabled(true);
    button->click();
    // The settings-file chooser starts in the folder ".".
    QCOMPARE(titles, QStringList{"Открыть файл настроек|."});
    QCOMPARE(shown, 1);
    // The log's filter stays in force for this dialog.
    QVERIFY(filter_during);
    // check_csv counts the matching lines; JR09's line is not counted.
    QCOMPARE(w.check_csv(file, ",", "\""), 1);

    // Cancelling the file dialog does nothing.
    MultiItem::set_file_chooser([](const QString &, const QString &) { return QString(); });
    // The slot is called by name, so the button's enabled state does not matter here.
    QMetaObject::invokeMethod(&w, "on_btn_multi_file_clicked");
    QCOMPARE(shown, 1);
}

void test_dlg_multi::main_window_file_noFormat_errorLineAndEmptyRows()
{
    MainWindow w;
    JornModel *m = model_of(w);
    add_marked(*m, record("JR01", "127.0.0.2", "stored"));
    add_marked(*m, record("JR02", "127.0.0.3", "stored"), false);
    // The file uses ";" as its separator and is rejected. The dialog still opens with the marked
    // JR01, and the unmarked JR02 is left out.
    const QString file = write("settings.csv", "JR02;p;1;;;;;;;\n");
    MultiItem::set_file_chooser([&](const QString &, const QString &) { return file; });
    QStringList rows;
    DlgMulti::set_runner([&](DlgMulti &dlg) { rows = row_keys(dlg); });
    QMetaObject::invokeMethod(&w, "on_btn_multi_file_clicked");
    QCOMPARE(rows, QStringList{"JR01"});
    auto *log = w.findChild<QListWidget *>("list_log");
    bool found = false;
    for (int i = 0; i < log->count(); ++i)
        found = found || log->item(i)->text().endsWith(
                             "Формат файла настроек некорректен или в нем отсутствуют "
                             "выбранные камеры");
    QVERIFY(found);

    // With no device marked nothing opens.
    m->toggle_selected(m->row_of(QString("JR01")));
    rows.clear();
    int shown = 0;
    DlgMulti::set_runner([&](DlgMulti &) { ++shown; });
    QMetaObject::invokeMethod(&w, "on_btn_multi_file_clicked");
    QCOMPARE(shown, 0);
}

// The dialog opened with the addresses the list showed then; a device that
// moved meanwhile, or two that swapped addresses, are each reached where the
// list shows them when "Старт" is pressed, and each gets its own settings.
void test_dlg_multi::main_window_start_followsListedAddress_data()
{
    QTest::addColumn<bool>("swapped");
    QTest::newRow("moved") << false;
    QTest::newRow("swapped") << true;
}

void test_dlg_multi::main_window_start_followsListedAddress()
{
    QFETCH(bool, swapped);
    // Where the two devices are now: JR0000000018 at .19, JR0000000019 at
    // .18 when they swapped, else at .21 (JR0000000018 moved from .18).
    FakeCamera at_19(QHostAddress("127.0.0.19"), FakeDevice::Agent, "secret");
    at_19.set_agent_info(FakeCamera::agent_info_json("JR0000000018"));
    FakeCamera second(QHostAddress(swapped ? "127.0.0.18" : "127.0.0.21"), FakeDevice::Agent,
                      "secret");
    second.set_agent_info(FakeCamera::agent_info_json("JR0000000019"));
    QVERIFY2(at_19.start(), qPrintable(at_19.error_string()));
    QVERIFY2(second.start(), qPrintable(second.error_string()));

    MainWindow w;
    JornModel *m = model_of(w);
    // The list starts with the old addresses: JR0000000018 at .18, and JR0000000019 at .19 when
    // swapped, else at .21.
    add_marked(*m, record("JR0000000018", "127.0.0.18"));
    add_marked(*m, record("JR0000000019", swapped ? "127.0.0.19" : "127.0.0.21"));
    w.findChild<PassInput *>("txt_password")->setText("secret");

    QStringList lines;
    DlgMulti::set_runner([&](DlgMulti &dlg) {
        // The reports that moved them arrive while the dialog is open.
        m->add_camera(record("JR0000000018", "127.0.0.19"));
        if (swapped)
            m->add_camera(record("JR0000000019", "127.0.0.18"));
        QSignalSpy logs(&dlg, &DlgMulti::vLog);
        for (int i = 0; i < 2; ++i) {
            // Column 3 ticks network on both rows, and each row gets its own gateway, .201 and
            // .202, so it is clear which device got which settings.
            tick(dlg.findChild<QTableWidget *>("list_cam"), i, 3);
            dlg.items[i]->edit_gw->setText(QStringLiteral("127.0.0.%1").arg(201 + i));
        }
        dlg.findChild<QPushButton *>("btn_run")->click();
        QTRY_COMPARE_WITH_TIMEOUT(dlg.running, 0, 20000);
        lines = texts(logs);
    });
    auto *button = w.findChild<QPushButton *>("btn_multi");
    button->setEnabled(true);
    button->click();

    // Each gateway arrived at the device that now holds its serial, not at the address the dialog
    // opened with.
    QCOMPARE(json(at_19.agent_network()).value("gateway").toString(), QString("127.0.0.201"));
    QCOMPARE(json(second.agent_network()).value("gateway").toString(), QString("127.0.0.202"));
    QVERIFY2(lines.last().contains("Завершено, 2 камер успешно 0 с ошибками"),
             qPrintable(lines.join('\n')));
}

// A run refused at the address where another device answers; once the list
// shows the item's device where it is, "Старт" again reaches it there and
// the run succeeds: the refusal belongs to the run that met it.
void test_dlg_multi::main_window_startAgain_afterRefusal_reachesDevice()
{
    // The row's device sits at .20, while JR0000000019 answers at the address the list holds for
    // it, .18.
    FakeCamera at_18(QHostAddress("127.0.0.18"), FakeDevice::Agent, "secret");
    at_18.set_agent_info(FakeCamera::agent_info_json("JR0000000019"));
    FakeCamera at_20(QHostAddress("127.0.0.20"), FakeDevice::Agent, "secret");
    at_20.set_agent_info(FakeCamera::agent_info_json("JR0000000018"));
    QVERIFY2(at_18.start(), qPrintable(at_18.error_string()));
    QVERIFY2(at_20.start(), qPrintable(at_20.error_string()));

    MainWindow w;
    JornModel *m = model_of(w);
    add_marked(*m, record("JR0000000018", "127.0.0.18"));
    w.findChild<PassInput *>("txt_password")->setText("secret");

    QStringList first;
    QStringList second;
    DlgMulti::set_runner([&](DlgMulti &dlg) {
        // Only reset is ticked, so the one write is the reset that must land at .20.
        tick(dlg.findChild<QTableWidget *>("list_cam"), 0, 6);
        auto *run = dlg.findChild<QPushButton *>("btn_run");
        QSignalSpy logs(&dlg, &DlgMulti::vLog);
        run->click();
        QTRY_COMPARE_WITH_TIMEOUT(dlg.running, 0, 20000);
        first = texts(logs);
        logs.clear();
        // The list moves JR0000000018 to .20 between the two runs of the same dialog.
        m->add_camera(record("JR0000000018", "127.0.0.20"));
        run->click();
        QTRY_COMPARE_WITH_TIMEOUT(dlg.running, 0, 20000);
        second = texts(logs);
    });
    auto *button = w.findChild<QPushButton *>("btn_multi");
    button->setEnabled(true);
    button->click();

    QVERIFY2(first.contains("0 JR0000000018 по адресу 127.0.0.18 отвечает другая камера "
                            "JR0000000019"),
             qPrintable(first.join('\n')));
    QVERIFY2(first.last().contains("Завершено, 0 камер успешно 1 с ошибками"),
             qPrintable(first.join('\n')));
    QVERIFY2(second.contains("1 JR0000000018 сброс настроек ok"), qPrintable(second.join('\n')));
    QVERIFY2(second.last().contains("Завершено, 1 камер успешно 0 с ошибками"),
             qPrintable(second.join('\n')));
    QVERIFY(at_20.served_paths(FakeDevice::Agent).contains("PUT /system/reset"));
    // Every request at .18 was a read, in both runs.
    for (const QString &path : at_18.served_paths(FakeDevice::Agent))
        QVERIFY2(path.startsWith("GET "), qPrintable(path));
}

// A line of the settings file names a device by either form of its key,
// whichever the list holds it under; a bare 9 characters that end two
// listed serials name neither.
void test_dlg_multi::main_window_file_keyInEitherForm_data()
{
    // Each entry is "vendor:serial"; an empty part before the colon lists the device with no
    // vendor.
    QTest::addColumn<QStringList>("listed"); // serials, listed with vendor "Jorn" or none
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("found"); // the serial of the row the line gives; empty: none
    // The last 9 characters of this serial are "000000018", the short form used in the rows below.
    const QString whole = QStringLiteral("JR-OEM2043-20180101AAWR000000018");
    QTest::newRow("listed whole, named by the last 9")
        << QStringList{"Jorn:" + whole} << "000000018" << whole;
    QTest::newRow("listed by the last 9, named whole")
        << QStringList{":" + whole} << whole << whole;
    // Two listed serials end in the same 9 characters, so the line matches neither.
    QTest::newRow("two whole serials end in the 9")
        << QStringList{"Jorn:" + whole, "Jorn:JR-OEM2043-20190505AAWR000000018"} << "000000018"
        << QString();
    // A device listed under exactly those 9 characters is matched, not the longer serial that ends
    // with them.
    QTest::newRow("a device of 9 characters and a whole serial ending in it")
        << QStringList{"Jorn:" + whole, "Jorn:000000018"} << "000000018"
        << "000000018";
}

void test_dlg_multi::main_window_file_keyInEitherForm()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, named);
    QFETCH(QString, found);
    MainWindow w;
    JornModel *m = model_of(w);
    // Devices get addresses .2, .3 and so on, in list order.
    int address = 2;
    for (const QString &entry : listed) {
        camera c =
            record(entry.section(':', 1).toStdString(), "127.0.0." + std::to_string(address++));
        c.vendor = entry.section(':', 0, 0).toStdString();
        add_marked(*m, c);
    }
    QCOMPARE(m->rowCount(), listed.size());
    const QString file = write("settings.csv", named.toUtf8() + ",from-file,1,,,,,,,\n");
    MultiItem::set_file_chooser([&](const QString &, const QString &) { return file; });
    QString first_serial;
    QString first_password;
    DlgMulti::set_runner([&](DlgMulti &dlg) {
        first_serial = QString::fromStdString(dlg.items[0]->cam.serial);
        first_password = QString::fromStdString(dlg.items[0]->cam.password);
    });
    QMetaObject::invokeMethod(&w, "on_btn_multi_file_clicked");
    // check_csv counts one matching line when a device is found and none otherwise.
    QCOMPARE(w.check_csv(file, ",", "\""), found.isEmpty() ? 0 : 1);
    if (!found.isEmpty()) {
        QCOMPARE(first_serial, found);
        QCOMPARE(first_password, QString("from-file"));
    } else {
        // With no match the dialog's first row keeps the list's password, not the file's.
        QVERIFY(first_password != QString("from-file"));
    }
}

// QTEST_MAIN supplies main(), which creates the application object and runs every slot. The moc
// include is needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(test_dlg_multi)
#include "test_dlg_multi.moc"
