// The scan dialog against simulated devices on several 127.0.0.x addresses:
// the table a scan fills, the error box of every invalid input, the
// information box of an empty range, "Отмена" and Escape in the progress
// dialog, the selection-driven "Добавить" and "Добавить все и закрыть"
// feeding a device list model.

#include "app/dlg_progress.h"
#include "app/dlg_search.h"
#include "app/ipv4_input.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/pass_input.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"
#include "support/fake_camera.h"
#include "support/fake_device.h"
#include "support/helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// Every simulated device is built with this password, and make_dialog passes it by default; the
// add test also checks that the log never contains it.
const QByteArray password = "secret";

// One message box as the responder received it. The responder answers in place of a real box, so
// each test reads its title, icon, text and buttons from here after the dialog call returns.
struct shown_box {
    QString title;
    QMessageBox::Icon icon;
    QString text;
    QList<QPair<QString, QMessageBox::ButtonRole>> buttons;
    QMessageBox::StandardButtons standard;
    bool informative;
};

// The texts of column 0 in the view's order.
QStringList column0(const QTableView *view)
{
    // Rows are read through the model the view holds, so if that model is a sorting proxy the
    // order is what the user sees.
    QStringList texts;
    const QAbstractItemModel *m = view->model();
    for (int row = 0; row < m->rowCount(); ++row)
        texts << m->index(row, 0).data().toString();
    return texts;
}

// A device that takes every request on both ports and never answers, so
// that a scan over it waits out its time-outs.
struct silent_device {
    FakeDevice device{QHostAddress("127.0.0.4"), FakeDevice::Both, password, FakeAuth::None};
    silent_device()
    {
        // One reply with hold set answers every request on both servers. held() polls how many
        // agent requests are being held.
        FakeReply never;
        never.hold = true;
        device.server(FakeDevice::Agent).set_fallback([never](const FakeRequest &) {
            return never;
        });
        device.server(FakeDevice::Isapi).set_fallback([never](const FakeRequest &) {
            return never;
        });
    }
    // Only the agent server is counted; the cancel test waits for this to reach one before it
    // presses Отмена.
    int held() { return device.server(FakeDevice::Agent).held_count(); }
};

} // namespace

// Drives DlgSearch through its buttons, table and inputs. Message boxes are answered by a
// responder and recorded in boxes, and progress dialogs are handled by a show hook, so nothing
// waits for a user.
class TestDlgSearch : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructor_fillsFieldsFromSettingsAndPassword();
    void search_range_fillsTableSortedByAddress();
    void search_invalidInput_showsErrorBoxOnly_data();
    void search_invalidInput_showsErrorBoxOnly();
    void search_nothingFound_showsInformationBoxAndEmptiesTable();
    void cancel_duringScan_stopsPromptlyAndKeepsTable();
    void escape_duringScan_waitsForTheScanToEnd();
    void selection_lastChangeOnlyDeselects_disablesAdd();
    void add_selectedRows_putsThemIntoDeviceList();
    void addAll_putsEveryRowAndCloses();
    void mainWindow_add_opensDialogAndListsChosenDevices();

  private:
    // The range goes into app_settings before construction because the constructor fills both
    // address fields from there, as the constructor test shows.
    std::unique_ptr<DlgSearch> make_dialog(const QString &from, const QString &to,
                                           const QString &pass = QString::fromLatin1(password));
    // Runs one scan through the "Искать" button.
    static void search(DlgSearch &dlg) { button(dlg, "btn_search")->click(); }
    // Widgets are found by object name; the tests dereference the result directly, so a renamed
    // widget fails as a crash rather than as a comparison.
    static QPushButton *button(DlgSearch &dlg, const char *name)
    {
        return dlg.findChild<QPushButton *>(name);
    }
    static QTableView *table(DlgSearch &dlg) { return dlg.findChild<QTableView *>("tablecam"); }

    // Becomes the working directory in initTestCase, so anything the application writes relative
    // to the current directory lands in a fresh directory.
    QTemporaryDir dir;
    std::unique_ptr<FakeCamera> agent2, isapi3, agent10;
    QList<shown_box> boxes;
    // Progress dialogs shown, counted by their show events: the dialog's
    // hook runs queued and only while the dialog is still open, and a quick
    // scan's 100 % may close it first.
    int progress_shown = 0;

  protected:
    // Installed on qApp, so it sees events for every object. It returns false so the show event
    // still reaches the dialog.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<DlgProgress *>(watched))
            ++progress_shown;
        return false;
    }
};

void TestDlgSearch::initTestCase()
{
    // Qt's test mode points the standard locations at test-specific directories, so settings and
    // data of a real user are not touched.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    qApp->installEventFilter(this);
    // No discovery from the main window under test.
    app_settings.SSDP = 0;
    app_settings.SADP = 0;
    app_settings.AgentMirvo = 0;

    // Two devices of our own family and one ISAPI camera; 127.0.0.10 sorts
    // before 127.0.0.2 as text, after it as an address.
    agent2 = std::make_unique<FakeCamera>(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    agent2->set_agent_info(FakeCamera::agent_info_json("JR0000000002"));
    isapi3 = std::make_unique<FakeCamera>(QHostAddress("127.0.0.3"), FakeDevice::Isapi, password);
    // The ISAPI camera gets an identity with a long serial and an IP document whose address
    // matches its listener.
    isapi_doc::identity id;
    id.serial = "DS-2CD2143G2-I20230101AAWRK00000003";
    isapi3->set_isapi_identity(id);
    isapi_doc::address a;
    a.ip = "127.0.0.3";
    isapi3->set_ip_document(isapi_doc::ip_address(a));
    agent10 = std::make_unique<FakeCamera>(QHostAddress("127.0.0.10"), FakeDevice::Agent, password);
    agent10->set_agent_info(FakeCamera::agent_info_json("JR0000000010"));
    // A camera that cannot listen fails the whole case and reports the reason in the message.
    QVERIFY2(agent2->start(), qPrintable(agent2->error_string()));
    QVERIFY2(isapi3->start(), qPrintable(isapi3->error_string()));
    QVERIFY2(agent10->start(), qPrintable(agent10->error_string()));
}

void TestDlgSearch::init()
{
    // Reset before every test because the cancel and Escape tests raise or lower the time-out.
    app_settings.timeout = 1000;
    boxes.clear();
    progress_shown = 0;
    // A box with standard buttons, such as the information box, gets Ok; a box with only custom
    // buttons, such as the error box with "Да", gets 0.
    message_box::set_responder([this](const message_box &b) {
        boxes << shown_box{b.title, b.icon, b.text, b.buttons, b.standard, b.informative};
        return b.standard != QMessageBox::NoButton ? int(QMessageBox::Ok) : 0;
    });
    DlgProgress::set_show_hook({});
}

void TestDlgSearch::cleanup()
{
    // Hooks and the responder are static, so they are cleared here; otherwise one test's hook
    // would run inside the next test.
    message_box::set_responder({});
    DlgProgress::set_show_hook({});
    DlgSearch::set_show_hook({});
}

std::unique_ptr<DlgSearch> TestDlgSearch::make_dialog(const QString &from, const QString &to,
                                                      const QString &pass)
{
    app_settings.addrfrom = from;
    app_settings.addrto = to;
    return std::make_unique<DlgSearch>(nullptr, pass);
}

void TestDlgSearch::constructor_fillsFieldsFromSettingsAndPassword()
{
    // A range and password unlike the test defaults show that the fields come from the arguments
    // rather than from leftovers.
    auto dlg = make_dialog("10.1.2.3", "10.1.2.200", "pa55");
    QCOMPARE(dlg->windowTitle(), QString("Поиск и добавление"));
    const Qt::WindowFlags flags = dlg->windowFlags();
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(dlg->findChild<IPv4Input *>("txt_addr")->text(), QString("10.1.2.3"));
    QCOMPARE(dlg->findChild<IPv4Input *>("txt_addr_last")->text(), QString("10.1.2.200"));
    QCOMPARE(dlg->findChild<PassInput *>("txt_password")->text(), QString("pa55"));
    QVERIFY(!button(*dlg, "btn_add")->isEnabled());
    QVERIFY(!button(*dlg, "btn_addall")->isEnabled());
    QCOMPARE(table(*dlg)->model()->columnCount(), 8);
    QCOMPARE(table(*dlg)->model()->rowCount(), 0);

    // At the form's size the table is far taller than the inputs beside it;
    // they keep their own height and the room below them stays empty.
    dlg->show();
    // Heights are compared only after the window is exposed, when the layout has given each widget
    // its real size.
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    for (const char *name : {"txt_password", "txt_addr", "txt_addr_last", "btn_search"}) {
        auto *w = dlg->findChild<QWidget *>(name);
        QVERIFY2(w, name);
        QVERIFY2(w->height() == w->sizeHint().height(),
                 qPrintable(QStringLiteral("%1: %2 px high, %3 px its own")
                                .arg(QLatin1String(name))
                                .arg(w->height())
                                .arg(w->sizeHint().height())));
    }
}

void TestDlgSearch::search_range_fillsTableSortedByAddress()
{
    // The range covers .2, .3 and .10; every other address has nothing listening.
    auto dlg = make_dialog("127.0.0.1", "127.0.0.12");
    search(*dlg);

    QCOMPARE(progress_shown, 1);
    // value(0) gives an empty box when the list is empty, so the failure message can be built
    // whether or not the check fails.
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).text));
    QTableView *view = table(*dlg);
    // As text, .10 would come before .2; the table sorts by address value instead.
    QCOMPARE(column0(view), QStringList({"127.0.0.2", "127.0.0.3", "127.0.0.10"}));
    // The serial column (short keys) of the same rows.
    QCOMPARE(view->model()->index(0, 1).data().toString(), QString("JR0000000002"));
    // The ISAPI row shows only the last nine characters of its long serial, while the agent
    // serials appear whole.
    QCOMPARE(view->model()->index(1, 1).data().toString(), QString("K00000003"));
    QCOMPARE(view->model()->index(2, 1).data().toString(), QString("JR0000000010"));
    // A filled table enables "Добавить все и закрыть", but "Добавить" waits for a selection.
    QVERIFY(button(*dlg, "btn_addall")->isEnabled());
    QVERIFY(!button(*dlg, "btn_add")->isEnabled());

    // A second scan over a part of the range replaces the table.
    dlg->findChild<IPv4Input *>("txt_addr")->setText("127.0.0.3");
    // Starting at .3 drops .2, which shows the table is replaced rather than appended to.
    search(*dlg);
    QCOMPARE(column0(view), QStringList({"127.0.0.3", "127.0.0.10"}));

    // Reversed through the header, the next result comes reversed too.
    QHeaderView *header = view->horizontalHeader();
    // A click 5 px into section 0, at half the header's height, toggles that column from ascending
    // to descending.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    dlg->findChild<IPv4Input *>("txt_addr")->setText("127.0.0.2");
    search(*dlg);
    QCOMPARE(column0(view), QStringList({"127.0.0.10", "127.0.0.3", "127.0.0.2"}));
}

void TestDlgSearch::search_invalidInput_showsErrorBoxOnly_data()
{
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("error");

    const QString range_limit = QString::fromUtf8(
        "Конечный адрес вне допустимого диапазона адресов\nПредельно допустимый адрес: ");
    QTest::newRow("1026 addresses") << "secret"
                                    << "127.0.1.1"
                                    << "127.0.5.2" << range_limit + "127.0.5.1";
    // A bad start address also brings the range error, since the range cannot be checked without a
    // valid start.
    QTest::newRow("start empty") << "secret"
                                 << ""
                                 << "127.0.0.5"
                                 << QString::fromUtf8("Неправильный начальный ip адрес\n"
                                                      "Неправильный диапазон адресов\n");
    QTest::newRow("start incomplete") << "secret"
                                      << "127.0.0"
                                      << "127.0.0.5"
                                      << QString::fromUtf8("Неправильный начальный ip адрес\n"
                                                           "Неправильный диапазон адресов\n");
    // With both ends bad, only the two address errors appear and no range error.
    QTest::newRow("both empty") << "secret"
                                << ""
                                << ""
                                << QString::fromUtf8("Неправильный начальный ip адрес\n"
                                                     "Неправильный конечный ip адрес\n");
    QTest::newRow("end below start")
        << "secret"
        << "127.0.0.9"
        << "127.0.0.8" << QString::fromUtf8("Неправильный диапазон адресов\n");
    QTest::newRow("end empty") << "secret"
                               << "127.0.0.1"
                               << ""
                               << QString::fromUtf8("Неправильный конечный ip адрес\n") +
                                      range_limit + "127.0.4.1";
    // The broadcast address is refused as an end address, even though the range it closes is
    // short.
    QTest::newRow("broadcast end")
        << "secret"
        << "255.255.255.200"
        << "255.255.255.255" << QString::fromUtf8("Неправильный конечный ip адрес\n");
    QTest::newRow("password empty") << ""
                                    << "127.0.0.1"
                                    << "127.0.0.12" << QString::fromUtf8("Пустой пароль\n");
    // The messages follow a fixed order: password first, then the address lines, each ending in a
    // newline.
    QTest::newRow("everything wrong") << ""
                                      << "127.0.0.9"
                                      << "127.0.0.1"
                                      << QString::fromUtf8("Пустой пароль\n"
                                                           "Неправильный диапазон адресов\n");
}

void TestDlgSearch::search_invalidInput_showsErrorBoxOnly()
{
    QFETCH(QString, pass);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, error);

    auto dlg = make_dialog(from, to, pass);
    search(*dlg);

    // Exactly one box appears: every error is collected into a single text.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QString("Ошибка"));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].text, error);
    QCOMPARE(boxes[0].buttons.size(), 1);
    // Only one custom button, "Да" with YesRole, is present; the responder returns 0 for it.
    QCOMPARE(boxes[0].buttons[0].first, QString("Да"));
    QCOMPARE(boxes[0].buttons[0].second, QMessageBox::YesRole);
    // No scan ran.
    QCOMPARE(progress_shown, 0);
    QVERIFY(!button(*dlg, "btn_addall")->isEnabled());
}

void TestDlgSearch::search_nothingFound_showsInformationBoxAndEmptiesTable()
{
    // The first scan fills two rows, so the test can then check that a scan finding nothing
    // empties the table.
    auto dlg = make_dialog("127.0.0.1", "127.0.0.3");
    search(*dlg);
    QCOMPARE(table(*dlg)->model()->rowCount(), 2);
    QVERIFY(button(*dlg, "btn_addall")->isEnabled());

    // The widest range allowed, 1025 addresses where nothing listens.
    dlg->findChild<IPv4Input *>("txt_addr")->setText("127.0.1.1");
    dlg->findChild<IPv4Input *>("txt_addr_last")->setText("127.0.5.1");
    search(*dlg);

    // One progress dialog for each of the two scans.
    QCOMPARE(progress_shown, 2);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QString("Поиск"));
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    QCOMPARE(boxes[0].text, QString("В заданном диапазоне адресов камер не найдено"));
    // The sentence is the box's main text, not a note under an empty one.
    QVERIFY(!boxes[0].informative);
    QCOMPARE(boxes[0].standard, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Unlike the cancel case, an empty result clears the table and disables "Добавить все и
    // закрыть".
    QCOMPARE(table(*dlg)->model()->rowCount(), 0);
    QVERIFY(!button(*dlg, "btn_addall")->isEnabled());
}

void TestDlgSearch::cancel_duringScan_stopsPromptlyAndKeepsTable()
{
    const int timeout = 3000;
    silent_device silent;
    QVERIFY(silent.device.start());

    // The table is filled first so the test can show that cancelling leaves it untouched.
    auto dlg = make_dialog("127.0.0.2", "127.0.0.3");
    search(*dlg);
    QCOMPARE(column0(table(*dlg)), QStringList({"127.0.0.2", "127.0.0.3"}));

    // Only the silent device this time: left alone the scan would take two
    // time-outs. Cancel once it holds the agent request.
    app_settings.timeout = timeout;
    dlg->findChild<IPv4Input *>("txt_addr")->setText("127.0.0.4");
    dlg->findChild<IPv4Input *>("txt_addr_last")->setText("127.0.0.4");
    QElapsedTimer since_cancel;
    bool held = false;
    // The hook waits up to timeout−1000 = 2000 ms for the silent device to hold the agent request,
    // then presses Отмена.
    DlgProgress::set_show_hook([&](DlgProgress &p) {
        QElapsedTimer waited;
        waited.start();
        // Events are processed in 20 ms slices so the fake servers can accept the scan's
        // connections.
        while (silent.held() < 1 && waited.elapsed() < timeout - 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        held = silent.held() >= 1;
        since_cancel.start();
        p.findChild<QPushButton *>("btn_cancel")->click();
    });
    QElapsedTimer total;
    total.start();
    search(*dlg);

    QVERIFY(held);
    QCOMPARE(progress_shown, 2);
    // Cancelling must end the scan within 3000+1000 = 4000 ms of the click.
    QVERIFY2(since_cancel.elapsed() < timeout + 1000,
             qPrintable(QString::number(since_cancel.elapsed())));
    // 2·3000−500 = 5500 ms, which is below the 6000 ms the two time-outs would take if left alone.
    QVERIFY2(total.elapsed() < 2 * timeout - 500, qPrintable(QString::number(total.elapsed())));
    // No information box, the table as before, and nothing read to add.
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).text));
    QCOMPARE(column0(table(*dlg)), QStringList({"127.0.0.2", "127.0.0.3"}));
    QVERIFY(!button(*dlg, "btn_addall")->isEnabled());
    const QString log = read_log();
    QVERIFY(log.contains("addr: 7F000004 7F000004"));
    // 1 matches the progress dialog's result for Отмена.
    QVERIFY(log.contains("DlgSearch: search result=1"));
}

void TestDlgSearch::escape_duringScan_waitsForTheScanToEnd()
{
    const int timeout = 800;
    app_settings.timeout = timeout;
    silent_device silent;
    QVERIFY(silent.device.start());

    auto dlg = make_dialog("127.0.0.4", "127.0.0.4");
    bool closed = false;
    // Escape is sent as soon as the progress dialog shows; closed records whether the dialog went
    // away.
    DlgProgress::set_show_hook([&](DlgProgress &p) {
        QTest::keyClick(&p, Qt::Key_Escape);
        closed = !p.isVisible();
    });
    QElapsedTimer total;
    total.start();
    search(*dlg);

    QVERIFY(closed);
    // No stop request: the silent device's agent and ISAPI time-outs both
    // ran out before the dialog went on.
    QVERIFY2(total.elapsed() >= 2 * timeout - 100, qPrintable(QString::number(total.elapsed())));
    // The silent device gives nothing to list, so the scan ends with the "Поиск" information box.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QString("Поиск"));
}

void TestDlgSearch::selection_lastChangeOnlyDeselects_disablesAdd()
{
    auto dlg = make_dialog("127.0.0.1", "127.0.0.12");
    search(*dlg);
    QTableView *view = table(*dlg);
    QItemSelectionModel *sel = view->selectionModel();
    QPushButton *add = button(*dlg, "btn_add");

    const auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    // Selecting rows 0 and then 2 enables "Добавить" after each step.
    sel->select(view->model()->index(0, 0), flags);
    QVERIFY(add->isEnabled());
    sel->select(view->model()->index(2, 0), flags);
    QVERIFY(add->isEnabled());
    // Deselecting row 2 leaves row 0 selected, yet "Добавить" turns off: the button follows the
    // last selection change, which selected nothing.
    sel->select(view->model()->index(2, 0),
                QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    QCOMPARE(sel->selectedRows().size(), 1);
    QVERIFY(!add->isEnabled());
}

void TestDlgSearch::add_selectedRows_putsThemIntoDeviceList()
{
    // Stands in for the main window's device list; every put_camera is added to it.
    JornModel devices;
    auto dlg = make_dialog("127.0.0.1", "127.0.0.12");
    QStringList put;
    connect(dlg.get(), &DlgSearch::put_camera, [&](camera &c) {
        put << QString::fromStdString(c.addr.ip);
        devices.add_camera(c);
    });
    // The dialog is shown so the view has geometry for the mouse clicks.
    dlg->show();
    search(*dlg);
    QTableView *view = table(*dlg);

    // Rows 127.0.0.3 and 127.0.0.10, picked with Ctrl as a user would.
    const int y3 = view->rowViewportPosition(1) + 2;
    const int y10 = view->rowViewportPosition(2) + 2;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, y3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(5, y10));
    QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
    QVERIFY(button(*dlg, "btn_add")->isEnabled());
    button(*dlg, "btn_add")->click();

    // Rows arrive in view order, .3 before .10.
    QCOMPARE(put, QStringList({"127.0.0.3", "127.0.0.10"}));
    // "Добавить" leaves the dialog open, unlike "Добавить все и закрыть".
    QVERIFY(dlg->isVisible());
    QCOMPARE(devices.rowCount(), 2);
    camera *cam = devices.find_camera("JR0000000010");
    QVERIFY(cam);
    QCOMPARE(cam->addr.ip, std::string("127.0.0.10"));
    QCOMPARE(cam->src, 4);
    QVERIFY(cam->flags & 2);
    cam = devices.find_camera("K00000003");
    QVERIFY(cam);
    QCOMPARE(cam->proto, 2);
    QCOMPARE(cam->net.ip, std::string("127.0.0.3"));
    // The unselected .2 row was not added.
    QVERIFY(!devices.find_camera("JR0000000002"));

    const QString log = read_log();
    QVERIFY(log.contains("DlgSearch: select: 127.0.0.10"));
    QVERIFY(log.contains("DlgSearch: put_camera K00000003 dhcp=0"));
    QVERIFY2(!log.contains(QString::fromLatin1(password)), "the password reached the log");
}

void TestDlgSearch::addAll_putsEveryRowAndCloses()
{
    JornModel devices;
    auto dlg = make_dialog("127.0.0.1", "127.0.0.12");
    QStringList put;
    connect(dlg.get(), &DlgSearch::put_camera, [&](camera &c) {
        put << QString::fromStdString(c.addr.ip);
        devices.add_camera(c);
    });
    dlg->show();
    search(*dlg);
    // The view sorts by address; the devices go in the model's key order.
    table(*dlg)->selectRow(0);
    button(*dlg, "btn_addall")->click();

    QCOMPARE(put, QStringList({"127.0.0.10", "127.0.0.2", "127.0.0.3"}));
    QCOMPARE(devices.rowCount(), 3);
    // "Добавить все и закрыть" closes the dialog with result 0.
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), 0);
}

void TestDlgSearch::mainWindow_add_opensDialogAndListsChosenDevices()
{
    // The main window builds its dialog from these settings: this password and a range covering .2
    // and .3.
    app_settings.password = QString::fromLatin1(password);
    app_settings.addrfrom = "127.0.0.2";
    app_settings.addrto = "127.0.0.3";
    MainWindow window;
    QTableView *camlist = window.findChild<QTableView *>("camlist");
    QVERIFY(camlist);
    const int before = camlist->model()->rowCount();
    // log_filter exists before the dialog opens, is cleared while it is open, and exists again
    // once it closes.
    QVERIFY(window.log_filter);

    bool ran = false;
    // QCOMPARE and QVERIFY return from the enclosing function on failure, which here is this
    // lambda and not the test, so a failed check only ends the lambda and leaves the dialog open;
    // the hook below closes it in that case.
    const auto check = [&](DlgSearch &dlg) {
        ran = true;
        QCOMPARE(dlg.parentWidget(), &window);
        QVERIFY(dlg.isModal());
        QVERIFY(!window.log_filter);
        QCOMPARE(dlg.findChild<PassInput *>("txt_password")->text(), QString::fromLatin1(password));
        search(dlg);
        QCOMPARE(table(dlg)->model()->rowCount(), 2);
        button(dlg, "btn_addall")->click();
    };
    // The hook runs while the dialog is open, so the whole check happens inside the main window's
    // "Добавить" call.
    DlgSearch::set_show_hook([&](DlgSearch &dlg) {
        check(dlg);
        // A failed check leaves the dialog open: close it all the same.
        if (dlg.isVisible())
            dlg.reject();
    });
    window.findChild<QPushButton *>("btn_add")->click();

    QVERIFY(ran);
    QVERIFY(window.log_filter);
    // Both devices found were added to the main window's list.
    QCOMPARE(camlist->model()->rowCount(), before + 2);
    QStringList keys;
    for (int row = 0; row < camlist->model()->rowCount(); ++row)
        keys << camlist->model()->index(row, 0).data(Qt::UserRole).toString();
    QVERIFY2(keys.contains("JR0000000002"), qPrintable(keys.join(',')));
    QVERIFY2(keys.contains("K00000003"), qPrintable(keys.join(',')));
}

QTEST_MAIN(TestDlgSearch)
#include "test_dlg_search.moc"
