// The main window's device table end to end: the agent broadcast finds a
// simulated device, selecting it reads it in the background from a fake agent,
// and the outcome reaches the log, the address fields and the controls; then
// the rescan, the search field, sorting, the column and device menus, the
// marks and the shut-down. Runs inside a private network namespace: the window
// broadcasts and the fake device binds the agent's fixed port.

#include "app/ipv4_input.h"
#include "app/main_window.h"
#include "app/pass_input.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"
#include "support/fake_camera.h"
#include "support/fake_device.h"
#include "support/helpers.h"
#include "support/udp_responder.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QMenu>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <thread>

namespace
{

const QHostAddress device_host(QStringLiteral("127.0.0.2"));
const QString device_key = QStringLiteral("JRN4-000001");

const QColor red(221, 0, 0);
const QColor teal(0, 128, 128);

udp_device agent_device()
{
    udp_device d;
    d.serial = device_key;
    d.model = QStringLiteral("JRN-400");
    d.mac = QStringLiteral("02-00-00-00-00-02");
    d.ip = device_host.toString();
    d.vendor = QStringLiteral("Mirvo");
    return d;
}

QByteArray lan_document(const QString &gateway)
{
    return QStringLiteral("{\"ipaddr\":\"127.0.0.2\",\"netmask\":\"255.0.0.0\","
                          "\"gateway\":\"%1\",\"dhcp_enabled\":false}")
        .arg(gateway)
        .toUtf8();
}

// A device as a discovery report or the scan would give it; with `network`
// its device settings are known already.
camera listed(const std::string &serial, const std::string &ip, bool network,
              int proto = camera::proto_agent)
{
    camera c;
    c.serial = serial;
    c.vendor = proto == camera::proto_isapi ? "HikVision" : "Mirvo";
    c.model = proto == camera::proto_isapi ? "DS-2CD2043G0-I" : "JRN-400";
    c.addr.ip = ip;
    c.proto = proto;
    c.src = proto == camera::proto_isapi ? camera::src_scan : camera::src_agent;
    c.flags = camera::flag_identity;
    if (proto == camera::proto_agent)
        c.soft_meta_version = "1.4.0";
    if (network) {
        c.net = net_settings(ip, "255.0.0.0", "127.0.0.1", 0);
        c.flags |= camera::flag_network;
    }
    return c;
}

int thread_count()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

} // namespace

class TestMainWindowList : public QObject
{
    Q_OBJECT

  public:
    // The browser: QDesktopServices hands every http URL here.
    Q_INVOKABLE void open_url(const QUrl &url) { opened_ << url; }

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discovery_lists_found_device();
    void found_device_line_with_line_separator_stays_one_line();
    void select_unread_device_reads_it_and_enables_controls();
    void select_read_device_fills_fields_without_reading();
    void failed_read_logs_red_and_disables_controls_data();
    void failed_read_logs_red_and_disables_controls();
    void detect_reads_selected_device_again();
    void job_result_by_code_data();
    void job_result_by_code();
    void job_result_of_other_device_leaves_selection_alone();
    void job_result_filters_chosen_row_out_data();
    void job_result_filters_chosen_row_out();
    void scan_clears_selection_search_marks_and_list();
    void search_field_filters_rows_in_upper_case();
    void header_click_sorts_by_address();
    void column_menu_hides_and_shows_columns();
    void marks_toggle_in_first_column_only();
    void device_menu_offers_agent_page_with_password();
    void agent_page_password_encoding_data();
    void agent_page_password_encoding();
    void device_page_needs_dotted_address_data();
    void device_page_needs_dotted_address();
    void double_click_opens_device_page();
    void shut_down_leaves_no_thread_running();
    void start_search_reports_each_method_data();
    void start_search_reports_each_method();
    void sadp_device_not_activated_enables_activation();
    void enable_controls_follows_device_data();
    void enable_controls_follows_device();
    void new_device_line_names_its_source_data();
    void new_device_line_names_its_source();
    void selection_follows_its_device_through_list_changes();
    void log_shows_its_last_line_after_many();
    void burst_of_reports_ends_in_one_consistent_table_data();
    void burst_of_reports_ends_in_one_consistent_table();
    void activation_makes_no_row_current_click_reads_it();
    void read_gives_other_key_form_fills_chosen_row_data();
    void read_gives_other_key_form_fills_chosen_row();

  private:
    void make_window(bool discovery);
    void start_agent(const QByteArray &password = "secret");
    QTableView *camlist() const { return window_->findChild<QTableView *>("camlist"); }
    QSortFilterProxyModel *proxy() const
    {
        return qobject_cast<QSortFilterProxyModel *>(camlist()->model());
    }
    JornModel *model() const { return qobject_cast<JornModel *>(proxy()->sourceModel()); }
    QListWidget *log() const { return window_->findChild<QListWidget *>("list_log"); }
    template <typename T> T *w(const char *name) const { return window_->findChild<T *>(name); }
    int row_of(const QString &key) const;
    void click_row(const QString &key, int column = 1);
    QListWidgetItem *last_row_with(const QString &text) const;
    QMenu *menu_titled(const QString &title) const;
    int controls_state() const;
    bool address_enabled(const char *name) const;

    QTemporaryDir dir_;
    std::unique_ptr<udp_responder> responder_;
    std::unique_ptr<FakeDevice> device_;
    std::unique_ptr<MainWindow> window_;
    QList<QUrl> opened_;
};

void TestMainWindowList::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    // Refuse to broadcast anywhere but in the private namespace.
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        QVERIFY2(i.flags() & QNetworkInterface::IsLoopBack,
                 qPrintable("not in a private network namespace: " + i.name()));
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open_url");
}

void TestMainWindowList::init()
{
    app_settings.password = QStringLiteral("secret");
    app_settings.multi = 1;
    app_settings.loglimit = 100;
    app_settings.SSDP = 0;
    app_settings.SADP = 0;
    app_settings.AgentMirvo = 0;
    app_settings.Interval = 30;
    app_settings.UseMonitoring = 0;
    app_settings.detectTimeout = 1000;
    app_settings.AgentMirvoDiscoveryAddress = QStringLiteral("255.255.255.255");
    opened_.clear();
    QFile::remove(QStringLiteral("vantrell.log"));
}

void TestMainWindowList::cleanup()
{
    window_.reset();
    device_.reset();
    responder_.reset();
}

void TestMainWindowList::make_window(bool discovery)
{
    app_settings.AgentMirvo = discovery ? 1 : 0;
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// The device answers the broadcast and serves its agent interface.
void TestMainWindowList::start_agent(const QByteArray &password)
{
    responder_ = std::make_unique<udp_responder>(udp_responder::method::agent, device_host);
    responder_->reply_with({agent_info_document(agent_device())});
    QVERIFY2(responder_->start(), qPrintable(responder_->error()));

    device_ = std::make_unique<FakeDevice>(device_host, FakeDevice::Agent, password);
    device_->set_document(FakeDevice::Agent, "/device/info", agent_info_document(agent_device()));
    device_->set_document(FakeDevice::Agent, "/system/network/lan",
                          lan_document(QStringLiteral("127.0.0.1")));
    QVERIFY2(device_->start(), qPrintable(device_->error_string()));
}

int TestMainWindowList::row_of(const QString &key) const
{
    for (int r = 0; r < proxy()->rowCount(); ++r)
        if (proxy()->index(r, 0).data(Qt::UserRole).toString() == key)
            return r;
    return -1;
}

void TestMainWindowList::click_row(const QString &key, int column)
{
    const int row = row_of(key);
    QVERIFY2(row >= 0, qPrintable(key));
    const QRect cell = camlist()->visualRect(proxy()->index(row, column));
    QTest::mouseClick(camlist()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

QListWidgetItem *TestMainWindowList::last_row_with(const QString &text) const
{
    for (int i = log()->count() - 1; i >= 0; --i)
        if (log()->item(i)->text().contains(text))
            return log()->item(i);
    return nullptr;
}

QMenu *TestMainWindowList::menu_titled(const QString &title) const
{
    for (QMenu *m : window_->findChildren<QMenu *>())
        if (m->title() == title && m->isVisible())
            return m;
    return nullptr;
}

// The single-device controls that follow the selection's read: 1 all
// enabled, 0 all disabled, -1 mixed.
int TestMainWindowList::controls_state() const
{
    const bool save = w<QPushButton>("btn_save")->isEnabled();
    for (const char *name : {"btn_flush", "btn_reboot", "btn_reset", "ip_dhcp", "btn_filename",
                             "txt_filename", "label", "label_7"})
        if (w<QWidget>(name)->isEnabled() != save)
            return -1;
    return save ? 1 : 0;
}

// IPv4Input enables its octet fields, not itself.
bool TestMainWindowList::address_enabled(const char *name) const
{
    const QList<QLineEdit *> fields = w<IPv4Input>(name)->findChildren<QLineEdit *>();
    return !fields.isEmpty() && fields.first()->isEnabled();
}

void TestMainWindowList::discovery_lists_found_device()
{
    start_agent();
    make_window(true);

    QVERIFY(last_row_with(
        QStringLiteral("Запущен поиск по протоколу AgentMirvo с интервалом 30 сек.")));
    QTRY_COMPARE(proxy()->rowCount(), 1);
    QCOMPARE(row_of(device_key), 0);
    QCOMPARE(proxy()->index(0, 2).data().toString(), device_host.toString());
    QCOMPARE(w<QLabel>("label_camnum")->text(), QStringLiteral("Найдено камер: 1"));
    QListWidgetItem *found = last_row_with(QStringLiteral("AgentMirvo: Найдена камера "));
    QVERIFY(found);
    QVERIFY(found->text().contains(device_key));
    // Nothing is read before a row is selected.
    QCOMPARE(device_->requests(FakeDevice::Agent).size(), 0);
}

// A reply from any host may carry a Unicode line separator in its serial;
// the device's row in the log stays one line high, and its file line one
// line, with the separator shown escaped.
void TestMainWindowList::found_device_line_with_line_separator_stays_one_line()
{
    const QString forged = QStringLiteral("JRN-LS-000001\u2028[12:00:00] JRN-LS-0000009 "
                                          "Сброс настроек ok");
    udp_device d = agent_device();
    d.serial = forged;
    responder_ = std::make_unique<udp_responder>(udp_responder::method::agent, device_host);
    responder_->reply_with({agent_info_document(d)});
    QVERIFY2(responder_->start(), qPrintable(responder_->error()));
    make_window(true);

    QTRY_VERIFY(last_row_with(QStringLiteral("AgentMirvo: Найдена камера ")));
    QListWidgetItem *found = last_row_with(QStringLiteral("AgentMirvo: Найдена камера "));
    QListWidgetItem *plain = last_row_with(QStringLiteral("Запущен поиск по протоколу AgentMirvo"));
    QVERIFY(plain);
    QCOMPARE(log()->visualItemRect(found).height(), log()->visualItemRect(plain).height());
    QVERIFY2(!found->text().contains(QChar::LineSeparator), qPrintable(found->text()));
    QVERIFY2(found->text().contains(QStringLiteral("JRN-LS-000001\\u2028[12:00:00] ")),
             qPrintable(found->text()));

    const QString all = read_log();
    QVERIFY2(!all.contains(QChar::LineSeparator), qPrintable(all));
    const QStringList lines = all.split('\n');
    QVERIFY(lines.last().isEmpty());
    const QRegularExpression stamped(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\["));
    for (int i = 0; i < lines.size() - 1; ++i)
        QVERIFY2(stamped.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    QVERIFY2(all.contains(QStringLiteral(": Найдена камера")), qPrintable(all));
}

void TestMainWindowList::select_unread_device_reads_it_and_enables_controls()
{
    start_agent();
    make_window(true);
    QTRY_COMPARE(proxy()->rowCount(), 1);
    window_->screen_log(2, "a line about another device");

    click_row(device_key);
    // At once: the reader is asked, the controls wait for its answer. A
    // second click while that read runs asks nothing more.
    click_row(device_key);
    QVERIFY(w<QPushButton>("btn_detect")->isEnabled());
    QCOMPARE(window_->selected_key, device_key);
    QVERIFY(last_row_with(QStringLiteral("another device"))->isHidden());

    QTRY_COMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.2"));
    QCOMPARE(w<IPv4Input>("txt_ip_mask")->text(), QStringLiteral("255.0.0.0"));
    QCOMPARE(w<IPv4Input>("txt_ip_gw")->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(!w<QCheckBox>("ip_dhcp")->isChecked());
    QCOMPARE(controls_state(), 1);
    QVERIFY(address_enabled("txt_ip_addr"));
    QVERIFY(w<QPushButton>("btn_format_sd")->isEnabled()); // an agent device

    QListWidgetItem *line =
        last_row_with(device_key + QStringLiteral(" Получение сетевых настроек"));
    QVERIFY(line);
    QCOMPARE(line->foreground().color(), teal);
    QVERIFY(!line->isHidden());

    // The typed password went with the requests; the record now knows its
    // settings.
    const QVector<FakeRequest> requests = device_->requests(FakeDevice::Agent);
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.last().path, QByteArray("/api/v2/system/network/lan"));
    QCOMPARE(requests.last().credentials, FakeRequest::Right);
    QVERIFY(!model()->find_camera(device_key)->net.empty());
    // A second read would have been sent with the first one.
    QTest::qWait(200);
    int reads = 0;
    for (const FakeRequest &r : device_->requests(FakeDevice::Agent))
        if (r.path == "/api/v2/device/info" && r.credentials == FakeRequest::Right)
            ++reads;
    QCOMPARE(reads, 1);
}

void TestMainWindowList::select_read_device_fills_fields_without_reading()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QTRY_COMPARE(proxy()->rowCount(), 1);

    click_row(QStringLiteral("JRN4-000007"));
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.7"));
    QCOMPARE(controls_state(), 1);
    QVERIFY(address_enabled("txt_ip_gw"));
    // No read was queued: no outcome line follows.
    QTest::qWait(200);
    QVERIFY(!last_row_with(QStringLiteral("Получение сетевых настроек")));
}

void TestMainWindowList::failed_read_logs_red_and_disables_controls_data()
{
    QTest::addColumn<bool>("serve");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("line");

    QTest::newRow("wrong password") << true << "wrong"
                                    << " Неверный пароль пользователя";
    // Refused on both protocols: the transfer's own error code.
    QTest::newRow("no agent listening") << false << "secret"
                                        << " Получение сетевых настроек ";
}

void TestMainWindowList::failed_read_logs_red_and_disables_controls()
{
    QFETCH(bool, serve);
    QFETCH(QString, typed);
    QFETCH(QString, line);

    start_agent();
    if (!serve)
        device_->stop();
    make_window(true);
    QTRY_COMPARE(proxy()->rowCount(), 1);
    w<PassInput>("txt_password")->setText(typed);

    click_row(device_key);
    QListWidgetItem *row = nullptr;
    QTRY_VERIFY((row = last_row_with(device_key + line)) != nullptr);
    QCOMPARE(row->foreground().color(), red);

    QVERIFY(!w<QPushButton>("btn_save")->isEnabled());
    QCOMPARE(controls_state(), 0);
    QVERIFY(!address_enabled("txt_ip_addr"));
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("..."));
    // "Обновить" stays at hand for another try.
    QVERIFY(w<QPushButton>("btn_detect")->isEnabled());
    // The failed read is not merged.
    QVERIFY(model()->find_camera(device_key)->net.empty());
    if (!serve)
        return;
    QCOMPARE(device_->requests(FakeDevice::Agent).last().credentials, FakeRequest::Wrong);

    // The row is chosen already; a click on it reads it again, now with the
    // password typed since.
    w<PassInput>("txt_password")->setText(QStringLiteral("secret"));
    click_row(device_key);
    QTRY_COMPARE(controls_state(), 1);
    QCOMPARE(w<IPv4Input>("txt_ip_gw")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(device_->requests(FakeDevice::Agent).last().credentials, FakeRequest::Right);
    // Once shown with its settings, another click reads nothing: the reader
    // works in order, so only the forced read of "Обновить" follows.
    const int before = device_->requests(FakeDevice::Agent).size();
    click_row(device_key);
    QTest::mouseClick(w<QPushButton>("btn_detect"), Qt::LeftButton);
    const auto read_since = [&] {
        QStringList paths;
        const QVector<FakeRequest> all = device_->requests(FakeDevice::Agent);
        for (int i = before; i < all.size(); ++i)
            if (all[i].credentials == FakeRequest::Right)
                paths << QString::fromLatin1(all[i].path);
        return paths;
    };
    QTRY_COMPARE(read_since(), (QStringList{"/api/v2/device/info", "/api/v2/system/network/lan"}));
}

void TestMainWindowList::detect_reads_selected_device_again()
{
    start_agent();
    make_window(true);
    QTRY_COMPARE(proxy()->rowCount(), 1);
    click_row(device_key);
    QTRY_COMPARE(w<IPv4Input>("txt_ip_gw")->text(), QStringLiteral("127.0.0.1"));

    // Selecting a device whose settings are known asks nothing; "Обновить"
    // asks again from the start, with the password typed now.
    device_->clear_requests();
    device_->set_document(FakeDevice::Agent, "/system/network/lan",
                          lan_document(QStringLiteral("127.0.0.9")));
    device_->set_password("changed");
    w<PassInput>("txt_password")->setText(QStringLiteral("changed"));
    QTest::mouseClick(w<QPushButton>("btn_detect"), Qt::LeftButton);

    QTRY_COMPARE(w<IPv4Input>("txt_ip_gw")->text(), QStringLiteral("127.0.0.9"));
    QCOMPARE(controls_state(), 1);
    QStringList paths;
    for (const FakeRequest &r : device_->requests(FakeDevice::Agent))
        if (r.credentials == FakeRequest::Right)
            paths << QString::fromLatin1(r.path);
    QCOMPARE(paths, (QStringList{"/api/v2/device/info", "/api/v2/system/network/lan"}));
    QCOMPARE(QString::fromStdString(model()->find_camera(device_key)->net.gateway),
             QStringLiteral("127.0.0.9"));
}

// The outcome of a read of the selected device, delivered as the reader
// delivers it. The device is listed with settings 127.0.0.7; the job's copy
// carries a new model name and, when found, the settings 127.0.0.8.
void TestMainWindowList::job_result_by_code_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("line"); // after the key and a blank; "*" ends a prefix
    QTest::addColumn<bool>("ok_colour");
    QTest::addColumn<bool>("merged");
    QTest::addColumn<QString>("address"); // in the field afterwards; empty: disabled
    // The job went to 127.0.0.9, where a report had moved the device; its
    // copy still holds the settings read at 127.0.0.7.
    QTest::addColumn<bool>("moved");

    QTest::newRow("read") << int(camera::proto_agent) << 200 << true
                          << "Получение сетевых настроек *" << true << true << "127.0.0.8" << false;
    QTest::newRow("wrong password")
        << int(camera::proto_agent) << 401 << false << "Неверный пароль пользователя" << false
        << false << "" << false;
    QTest::newRow("connection error")
        << int(camera::proto_unknown) << 0 << false << "Ошибка соединения 127.0.0.7" << false
        << false << "" << false;
    QTest::newRow("failed read") << int(camera::proto_isapi) << 404 << false
                                 << "Получение сетевых настроек *" << false << false << "" << false;
    // Too old an agent: reported, and the identity is still merged.
    QTest::newRow("agent too old")
        << int(camera::proto_unknown) << 2 << false << "Несовместимая версия AgentMirvo" << false
        << true << "127.0.0.7" << false;
    // The identity alone came from the new address: the old address's
    // settings are not shown for it.
    QTest::newRow("agent too old at a new address")
        << int(camera::proto_unknown) << 2 << false << "Несовместимая версия AgentMirvo" << false
        << true << "" << true;
}

void TestMainWindowList::job_result_by_code()
{
    QFETCH(int, proto);
    QFETCH(int, code);
    QFETCH(bool, found);
    QFETCH(QString, line);
    QFETCH(bool, ok_colour);
    QFETCH(bool, merged);
    QFETCH(QString, address);
    QFETCH(bool, moved);

    make_window(false);
    const QString key = QStringLiteral("JRN4-000007");
    QVERIFY(model()->add_camera(listed(key.toStdString(), "127.0.0.7", true)));
    QTRY_COMPARE(proxy()->rowCount(), 1);
    click_row(key);
    QCOMPARE(controls_state(), 1);

    camera c = listed(key.toStdString(), "127.0.0.7", found || moved);
    if (moved)
        c.addr.ip = "127.0.0.9";
    c.model = "JRN-500";
    c.proto = proto;
    if (found)
        c.net = net_settings("127.0.0.8", "255.0.0.0", "127.0.0.1", 0);
    if (proto == camera::proto_isapi)
        c.isapi_status.code = code;
    else
        c.agent_status.code = code;
    job2_t job(job2_t::kind_normal, c);
    job.found = found ? 1 : 0;

    log()->clear();
    window_->on_job2_finished(job);

    QCOMPARE(log()->count(), 1);
    QListWidgetItem *row = log()->item(0);
    const QString body = row->text().mid(9);
    if (line.endsWith(QLatin1Char('*'))) {
        line.chop(1);
        QCOMPARE(body, key + QLatin1Char(' ') + line + QString::fromStdString(c.strerror()));
    } else {
        QCOMPARE(body, key + QLatin1Char(' ') + line);
    }
    QCOMPARE(row->foreground().color() == teal, ok_colour);
    if (!ok_colour)
        QCOMPARE(row->foreground().color(), red);

    QCOMPARE(model()->find_camera(key)->model == "JRN-500", merged);
    if (address.isEmpty()) {
        QCOMPARE(controls_state(), 0);
        QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("..."));
    } else {
        QCOMPARE(controls_state(), 1);
        QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), address);
    }
}

void TestMainWindowList::job_result_of_other_device_leaves_selection_alone()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QVERIFY(model()->add_camera(listed("JRN4-000008", "127.0.0.8", false)));
    QTRY_COMPARE(proxy()->rowCount(), 2);
    click_row(QStringLiteral("JRN4-000007"));
    QCOMPARE(controls_state(), 1);

    // A read of the other device fails, then another one succeeds.
    camera other = listed("JRN4-000008", "127.0.0.8", false);
    other.agent_status.code = 401;
    window_->on_job2_finished(job2_t(job2_t::kind_normal, other));
    QCOMPARE(controls_state(), 1);
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.7"));

    other = listed("JRN4-000008", "127.0.0.8", true);
    other.agent_status.code = 200;
    job2_t read(job2_t::kind_normal, other);
    read.found = 1;
    window_->on_job2_finished(read);
    QCOMPARE(controls_state(), 1);
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.7"));
    QCOMPARE(window_->selected_key, QStringLiteral("JRN4-000007"));
    // Merged all the same.
    QVERIFY(!model()->find_camera(QStringLiteral("JRN4-000008"))->net.empty());
}

// A search is in force and the chosen row stops matching it: the row leaves
// the table, and with it the choice; the read's result then leaves the form
// empty and disabled.
void TestMainWindowList::job_result_filters_chosen_row_out_data()
{
    QTest::addColumn<bool>("in_place");
    // The read of the chosen device brings the model name the device reports.
    QTest::newRow("the read's own merge") << false;
    // The record changed where it is stored (the GUI thread's own requests
    // read into it: "Отложить" reading the device again, the operations'
    // detection), and another device's read sorts and filters the table
    // again, which drops the row without a selection signal.
    QTest::newRow("changed in place, another device read") << true;
}

void TestMainWindowList::job_result_filters_chosen_row_out()
{
    QFETCH(bool, in_place);
    make_window(false);
    const QString key = QStringLiteral("JRN4-000007");
    QVERIFY(model()->add_camera(listed(key.toStdString(), "127.0.0.7", true)));
    QVERIFY(model()->add_camera(listed("JRN4-000008", "127.0.0.8", true)));
    QTRY_COMPARE(proxy()->rowCount(), 2);
    w<QLineEdit>("txt_search")->setText(QStringLiteral("JRN-400"));
    QCOMPARE(proxy()->rowCount(), 2);
    click_row(key);
    QCOMPARE(controls_state(), 1);

    camera c = listed(in_place ? "JRN4-000008" : key.toStdString(),
                      in_place ? "127.0.0.8" : "127.0.0.7", true);
    if (in_place)
        model()->find_camera(key)->model = "JRN-500";
    else
        c.model = "JRN-500";
    c.agent_status.code = 200;
    job2_t job(job2_t::kind_normal, c);
    job.found = 1;
    window_->on_job2_finished(job);

    QCOMPARE(row_of(key), -1);
    QCOMPARE(proxy()->rowCount(), 1);
    QVERIFY(!camlist()->selectionModel()->hasSelection());
    QVERIFY(!window_->selected_camera());
    QVERIFY(window_->selected_key.isEmpty());
    QCOMPARE(controls_state(), 0);
    QVERIFY(!address_enabled("txt_ip_addr"));
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("..."));
    QVERIFY(!w<QPushButton>("btn_detect")->isEnabled());
}

void TestMainWindowList::scan_clears_selection_search_marks_and_list()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QVERIFY(model()->add_camera(listed("JRN4-000008", "127.0.0.8", true)));
    QTRY_COMPARE(proxy()->rowCount(), 2);
    window_->screen_log(2, "unrelated");
    click_row(QStringLiteral("JRN4-000007"), 0); // marks it and selects it
    QVERIFY(w<QPushButton>("btn_multi")->isEnabled());
    QVERIFY(last_row_with(QStringLiteral("unrelated"))->isHidden());
    w<QLineEdit>("txt_search")->setText(QStringLiteral("JRN"));

    QTest::mouseClick(w<QPushButton>("btn_scan"), Qt::LeftButton);
    QVERIFY(window_->selected_key.isEmpty());
    QVERIFY(!last_row_with(QStringLiteral("unrelated"))->isHidden());
    QVERIFY(w<QLineEdit>("txt_search")->text().isEmpty());
    QVERIFY(proxy()->filterRegExp().pattern().isEmpty());
    QVERIFY(!w<QPushButton>("btn_multi")->isEnabled());
    QVERIFY(!w<QPushButton>("btn_multi_file")->isEnabled());
    QCOMPARE(proxy()->rowCount(), 0);
    QCOMPARE(w<QLabel>("label_camnum")->text(), QStringLiteral("Найдено камер: 0"));
    QCOMPARE(controls_state(), 0);
}

void TestMainWindowList::search_field_filters_rows_in_upper_case()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QVERIFY(model()->add_camera(
        listed("DS-2CD2043G0-I20200101AAWRD12345678", "127.0.0.8", true, camera::proto_isapi)));
    QTRY_COMPARE(proxy()->rowCount(), 2);

    auto *search = w<QLineEdit>("txt_search");
    search->setFocus();
    QTest::keyClicks(search, "ds-2cd");
    QCOMPARE(proxy()->filterRegExp().pattern(), QStringLiteral("DS-2CD"));
    QCOMPARE(proxy()->rowCount(), 1);
    QCOMPARE(proxy()->index(0, 0).data(Qt::UserRole).toString(), QStringLiteral("D12345678"));

    // Cyrillic goes through Unicode upper-casing; it matches nothing here.
    search->clear();
    QTest::sendKeyEvent(QTest::Click, search, Qt::Key_unknown, QStringLiteral("ж"), Qt::NoModifier);
    QCOMPARE(proxy()->filterRegExp().pattern(), QStringLiteral("Ж"));
    QCOMPARE(proxy()->rowCount(), 0);

    search->clear();
    QCOMPARE(proxy()->rowCount(), 2);
}

void TestMainWindowList::header_click_sorts_by_address()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000001", "127.0.0.10", true)));
    QVERIFY(model()->add_camera(listed("JRN4-000002", "127.0.0.9", true)));
    QTRY_COMPARE(proxy()->rowCount(), 2);

    QHeaderView *header = camlist()->horizontalHeader();
    const QPoint ipv4(header->sectionViewportPosition(2) + header->sectionSize(2) / 2,
                      header->height() / 2);
    QStringList order;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, ipv4);
    for (int r = 0; r < 2; ++r)
        order << proxy()->index(r, 2).data().toString();
    const Qt::SortOrder first = header->sortIndicatorOrder();
    const QStringList ascending{"127.0.0.9", "127.0.0.10"};
    const QStringList descending{"127.0.0.10", "127.0.0.9"};
    QCOMPARE(order, first == Qt::AscendingOrder ? ascending : descending);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, ipv4);
    order.clear();
    for (int r = 0; r < 2; ++r)
        order << proxy()->index(r, 2).data().toString();
    QVERIFY(header->sortIndicatorOrder() != first);
    QCOMPARE(order, first == Qt::AscendingOrder ? descending : ascending);
}

void TestMainWindowList::column_menu_hides_and_shows_columns()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QTRY_COMPARE(proxy()->rowCount(), 1);
    QHeaderView *header = camlist()->horizontalHeader();

    const auto open_menu = [&]() -> QMenu * {
        emit header->customContextMenuRequested(QPoint(10, 5));
        return menu_titled(QStringLiteral("hmenu"));
    };

    QMenu *menu = open_menu();
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), model()->columnCount() - 1);
    for (int i = 0; i < actions.size(); ++i) {
        QCOMPARE(actions[i]->text(), model()->headerData(i + 1, Qt::Horizontal).toString());
        QCOMPARE(actions[i]->data().toInt(), i + 1);
        QVERIFY(actions[i]->isChecked());
    }

    // Choosing "IPv4" hides it; the menu closes and goes.
    QPointer<QMenu> gone(menu);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                      menu->actionGeometry(actions[1]).center());
    QVERIFY(camlist()->isColumnHidden(2));
    QTRY_VERIFY(gone.isNull());

    menu = open_menu();
    QVERIFY(menu);
    QVERIFY(!menu->actions()[1]->isChecked());
    QVERIFY(menu->actions()[0]->isChecked());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                      menu->actionGeometry(menu->actions()[1]).center());
    QVERIFY(!camlist()->isColumnHidden(2));
    QVERIFY(camlist()->columnWidth(2) > 0);

    // An entry that carries no column number changes nothing.
    QAction stray(QStringLiteral("stray"), nullptr);
    stray.setData(QStringLiteral("not a number"));
    window_->on_hcolumn_visible(&stray);
    for (int i = 0; i < model()->columnCount(); ++i)
        QVERIFY(!camlist()->isColumnHidden(i));
}

void TestMainWindowList::marks_toggle_in_first_column_only()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QVERIFY(model()->add_camera(listed("JRN4-000008", "127.0.0.8", true)));
    QTRY_COMPARE(proxy()->rowCount(), 2);
    auto *multi = w<QPushButton>("btn_multi");
    auto *multi_file = w<QPushButton>("btn_multi_file");

    click_row(QStringLiteral("JRN4-000007"), 1);
    QCOMPARE(model()->selected_count(), 0);
    QVERIFY(!multi->isEnabled());

    click_row(QStringLiteral("JRN4-000007"), 0);
    QCOMPARE(model()->selected_count(), 1);
    QVERIFY(multi->isEnabled());
    QVERIFY(multi_file->isEnabled());
    click_row(QStringLiteral("JRN4-000008"), 0);
    QCOMPARE(model()->selected_count(), 2);

    click_row(QStringLiteral("JRN4-000007"), 0);
    click_row(QStringLiteral("JRN4-000008"), 0);
    QCOMPARE(model()->selected_count(), 0);
    QVERIFY(!multi->isEnabled());
    QVERIFY(!multi_file->isEnabled());
}

void TestMainWindowList::device_menu_offers_agent_page_with_password()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QVERIFY(model()->add_camera(
        listed("DS-2CD2043G0-I20200101AAWRD12345678", "127.0.0.8", true, camera::proto_isapi)));
    QTRY_COMPARE(proxy()->rowCount(), 2);

    // No device selected: no menu.
    emit camlist()->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(!menu_titled(QStringLiteral("menu")));

    click_row(QStringLiteral("D12345678"));
    emit camlist()->customContextMenuRequested(QPoint(5, 5));
    QMenu *menu = menu_titled(QStringLiteral("menu"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("http://127.0.0.8"));
    menu->close();
    QTRY_VERIFY(!menu_titled(QStringLiteral("menu")));

    click_row(QStringLiteral("JRN4-000007"));
    w<PassInput>("txt_password")->setText(QStringLiteral("typed-1"));
    emit camlist()->customContextMenuRequested(QPoint(5, 5));
    menu = menu_titled(QStringLiteral("menu"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("http://127.0.0.7"));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("http://127.0.0.7:8080"));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                      menu->actionGeometry(menu->actions()[1]).center());
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0].toString(),
             QStringLiteral("http://127.0.0.7:8080/index.html#login=admin&password=typed-1"));

    // A text that is no web address opens nothing.
    QAction other(QStringLiteral("ftp://127.0.0.7"), nullptr);
    window_->on_link_open(&other);
    QCOMPARE(opened_.size(), 1);
}

// Only what would end or change the value in the fragment is encoded; the
// page reads every other character as typed.
void TestMainWindowList::agent_page_password_encoding_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::newRow("delimiters") << "&#%!+"
                                << "%26%23%25!%2B";
    QTest::newRow("punctuation as typed") << "Admin!23*'()~$,;:@/?"
                                          << "Admin!23*'()~$,;:@/?";
    QTest::newRow("plus") << "a+b"
                          << "a%2Bb";
    QTest::newRow("equals, blank, tab") << "k=v w\tx"
                                        << "k%3Dv%20w%09x";
    QTest::newRow("percent before hex digits") << "c%41"
                                               << "c%2541";
}

void TestMainWindowList::agent_page_password_encoding()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    make_window(false);
    w<PassInput>("txt_password")->setText(typed);
    QAction agent_page(QStringLiteral("http://127.0.0.7:8080"), nullptr);
    window_->on_link_open(&agent_page);
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0].toString(QUrl::FullyEncoded),
             QStringLiteral("http://127.0.0.7:8080/index.html#login=admin&password=") + sent);
    QCOMPARE(opened_[0].fragment(QUrl::FullyDecoded),
             QStringLiteral("login=admin&password=") + typed);
}

// A device reports its address itself: a page opens only at a dotted quad,
// whichever way it is asked for, and the file log says why not otherwise.
void TestMainWindowList::device_page_needs_dotted_address_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("host name") << "evil.example";
    QTest::newRow("with a port") << "127.0.0.7:8081";
    QTest::newRow("with a path") << "127.0.0.7/x#";
    QTest::newRow("leading zero") << "127.0.0.07";
    QTest::newRow("empty") << "";
}

void TestMainWindowList::device_page_needs_dotted_address()
{
    QFETCH(QString, address);
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", address.toStdString(), true)));
    QTRY_COMPARE(proxy()->rowCount(), 1);
    click_row(QStringLiteral("JRN4-000007"));
    QVERIFY(window_->selected_camera());

    const QRect cell = camlist()->visualRect(proxy()->index(0, 1));
    QTest::mouseDClick(camlist()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    emit camlist()->customContextMenuRequested(cell.center());
    QVERIFY(!menu_titled(QStringLiteral("menu")));
    for (const QString &text : {QStringLiteral("http://%1").arg(address),
                                QStringLiteral("http://%1:8080").arg(address)}) {
        QAction link(text, nullptr);
        window_->on_link_open(&link);
    }
    QVERIFY(opened_.isEmpty());

    const QString line = "[error] web page not opened: \"" + address + "\" is no IPv4 address";
    QVERIFY2(read_log().count(line) >= 2, qPrintable(line));
}

void TestMainWindowList::double_click_opens_device_page()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QVERIFY(model()->add_camera(
        listed("DS-2CD2043G0-I20200101AAWRD12345678", "127.0.0.8", true, camera::proto_isapi)));
    QTRY_COMPARE(proxy()->rowCount(), 2);

    for (const QString &key : {QStringLiteral("D12345678"), QStringLiteral("JRN4-000007")}) {
        const QRect cell = camlist()->visualRect(proxy()->index(row_of(key), 1));
        QTest::mouseClick(camlist()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(camlist()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    QCOMPARE(opened_.size(), 2);
    QCOMPARE(opened_[0].toString(), QStringLiteral("http://127.0.0.8"));
    QCOMPARE(opened_[1].toString(),
             QStringLiteral("http://127.0.0.7:8080/index.html#login=admin&password=secret"));
}

void TestMainWindowList::shut_down_leaves_no_thread_running()
{
    start_agent();
    // The device answers slowly: a read is still running at the close.
    device_->set_reply(FakeDevice::Agent, "GET", "/device/info", [] {
        FakeReply r = FakeReply::json(agent_info_document(agent_device()));
        r.delay_ms = 800;
        return r;
    }());
    const int before = thread_count();
    make_window(true);
    QTRY_COMPARE(proxy()->rowCount(), 1);
    QVERIFY(thread_count() > before);
    click_row(device_key);

    window_.reset();
    // The discovery thread has left its code before the close returned.
    QVERIFY(read_log().contains("iagent thread exit"));
    // A joined thread may stay listed in /proc for a moment: the join
    // returns once the thread has left its code, before the kernel has
    // reaped it. A thread that keeps running stays listed, and fails here.
    QTRY_COMPARE(thread_count(), before);
    // Nothing is left to report to the gone window.
    QTest::qWait(100);
}

void TestMainWindowList::start_search_reports_each_method_data()
{
    QTest::addColumn<bool>("library");
    QTest::newRow("SADP library present") << true;
    QTest::newRow("SADP library missing") << false;
}

void TestMainWindowList::start_search_reports_each_method()
{
    QFETCH(bool, library);
    qputenv("VANTRELL_SADP_LIBRARY",
            library ? QByteArray(SADP_STANDIN) : QByteArray("/nonexistent/libsadp_missing.so"));
    qputenv("SADP_STANDIN_SCRIPT", QFile::encodeName(dir_.filePath("standin.txt")));
    QFile script(dir_.filePath("standin.txt"));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.close();

    app_settings.SSDP = 1;
    app_settings.SADP = 1;
    app_settings.Interval = 17;
    make_window(true);
    qunsetenv("VANTRELL_SADP_LIBRARY");

    QStringList bodies;
    for (int i = 1; i < log()->count(); ++i)
        bodies << log()->item(i)->text().mid(9);
    QStringList expected{QStringLiteral("Запущен поиск по протоколу SSDP с интервалом 17 сек.")};
    if (library)
        expected << QStringLiteral("Запущен поиск по протоколу SADP с интервалом 17 сек.");
    else
        // Nothing was called in a library that did not load: its last error
        // is still "no error".
        expected << QStringLiteral("Ошибка запуска поиска по протоколу SADP Нет ошибок");
    expected << QStringLiteral("Запущен поиск по протоколу AgentMirvo с интервалом 17 сек.");
    QCOMPARE(bodies.mid(0, 3), expected);
    QCOMPARE(log()->item(2)->foreground().color() == red, !library);
    QVERIFY(log()->item(0)->text().contains(QStringLiteral("Version: v")));
}

void TestMainWindowList::sadp_device_not_activated_enables_activation()
{
    qputenv("VANTRELL_SADP_LIBRARY", QByteArray(SADP_STANDIN));
    qputenv("SADP_STANDIN_SCRIPT", QFile::encodeName(dir_.filePath("standin.txt")));
    QFile script(dir_.filePath("standin.txt"));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The record's byte is 1 for a device that still needs its first password.
    script.write("device found serial=DS-2CD2347-0000987654321 model=DS-2CD2347 "
                 "ip=127.0.0.4 mac=44-19-b6-09-09-09 activated=1\n");
    script.close();
    app_settings.SADP = 1;
    make_window(false);
    qunsetenv("VANTRELL_SADP_LIBRARY");

    QTRY_COMPARE(proxy()->rowCount(), 1);
    QVERIFY(last_row_with(QStringLiteral("SADP: Найдена камера ")));
    QVERIFY(!w<QPushButton>("btn_activate")->isEnabled());
    click_row(QStringLiteral("987654321"));
    QVERIFY(w<QPushButton>("btn_activate")->isEnabled());
    // Nothing listens at the device's address: the read fails, activation
    // stays offered.
    QTRY_VERIFY(last_row_with(QStringLiteral("987654321 ")));
    QVERIFY(w<QPushButton>("btn_activate")->isEnabled());
    QCOMPARE(controls_state(), 0);

    // The device goes: with no row chosen there is nothing to activate.
    QVERIFY(model()->del_camera(*model()->find_camera(QStringLiteral("987654321"))));
    QVERIFY(!w<QPushButton>("btn_activate")->isEnabled());
}

void TestMainWindowList::enable_controls_follows_device_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("address");   // the address fields enabled
    QTest::addColumn<bool>("format_sd"); // btn_format_sd enabled

    QTest::newRow("agent, static")
        << int(camera::proto_agent) << true << false << true << true << true;
    QTest::newRow("agent, DHCP") << int(camera::proto_agent) << true << true << true << false
                                 << true;
    QTest::newRow("ISAPI") << int(camera::proto_isapi) << true << false << true << true << false;
    QTest::newRow("settings unknown")
        << int(camera::proto_agent) << false << false << false << false << false;
    QTest::newRow("disabled, settings known")
        << int(camera::proto_agent) << true << false << false << true << false;
}

void TestMainWindowList::enable_controls_follows_device()
{
    QFETCH(int, proto);
    QFETCH(bool, network);
    QFETCH(bool, dhcp);
    QFETCH(bool, enable);
    QFETCH(bool, address);
    QFETCH(bool, format_sd);

    make_window(false);
    camera c = listed("JRN4-000007", "127.0.0.7", network, proto);
    c.net.dhcp = dhcp ? 1 : 0;
    auto *dhcp_box = w<QCheckBox>("ip_dhcp");
    w<IPv4Input>("txt_ip_addr")->setText(QStringLiteral("127.0.0.7"));
    dhcp_box->setChecked(true);

    window_->enable_controls(enable, &c);
    QCOMPARE(controls_state(), enable ? 1 : 0);
    QCOMPARE(dhcp_box->isEnabled(), enable);
    for (const char *name : {"txt_ip_addr", "txt_ip_mask", "txt_ip_gw"})
        QVERIFY2(address_enabled(name) == address, name);
    QCOMPARE(w<QPushButton>("btn_format_sd")->isEnabled(), format_sd);
    // Disabling empties the fields; enabling leaves them to the caller.
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(),
             enable ? QStringLiteral("127.0.0.7") : QStringLiteral("..."));
    QCOMPARE(dhcp_box->isChecked(), enable);
    // Not SADP's: never offered for activation.
    QVERIFY(!w<QPushButton>("btn_activate")->isEnabled());

    // Without a device: all off, and the activation button keeps its state.
    w<QPushButton>("btn_activate")->setEnabled(true);
    window_->enable_controls(false, nullptr);
    QCOMPARE(controls_state(), 0);
    QVERIFY(!address_enabled("txt_ip_addr"));
    QVERIFY(!dhcp_box->isChecked());
    QVERIFY(w<QPushButton>("btn_activate")->isEnabled());
    // The selection's and the marks' buttons are not its business.
    QVERIFY(w<QPushButton>("btn_scan")->isEnabled());
    QVERIFY(w<QWidget>("txt_search")->isEnabled());
}

void TestMainWindowList::new_device_line_names_its_source_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1 << "SADP";
    QTest::newRow("2") << 2 << "SSDP";
    QTest::newRow("3") << 3 << "AgentMirvo";
    QTest::newRow("4") << 4 << "Сканирование";
    QTest::newRow("0") << 0 << "undef";
    QTest::newRow("7") << 7 << "undef";
}

void TestMainWindowList::new_device_line_names_its_source()
{
    QFETCH(int, source);
    QFETCH(QString, name);
    make_window(false);
    log()->clear();
    window_->on_add_camera(3, QStringLiteral("JRN-400 100%% 127.0.0.7"), source);
    QCOMPARE(w<QLabel>("label_camnum")->text(), QStringLiteral("Найдено камер: 3"));
    QCOMPARE(log()->count(), 1);
    QCOMPARE(log()->item(0)->text().mid(9),
             name + QStringLiteral(": Найдена камера JRN-400 100%% 127.0.0.7"));
    // A change without a new device logs nothing.
    window_->on_add_camera(2, QString(), 0);
    QCOMPARE(log()->count(), 1);
    QCOMPARE(w<QLabel>("label_camnum")->text(), QStringLiteral("Найдено камер: 2"));
}

void TestMainWindowList::selection_follows_its_device_through_list_changes()
{
    make_window(false);
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QTRY_COMPARE(proxy()->rowCount(), 1);
    click_row(QStringLiteral("JRN4-000007"));
    QCOMPARE(window_->selected_row_key(), QStringLiteral("JRN4-000007"));

    // A device that sorts first moves the selected one down; the selection
    // moves with it.
    QVERIFY(model()->add_camera(listed("JRN4-000001", "127.0.0.1", true)));
    QTRY_COMPARE(proxy()->rowCount(), 2);
    QCOMPARE(window_->selected_row_key(), QStringLiteral("JRN4-000007"));
    QCOMPARE(camlist()->currentIndex().row(), row_of(QStringLiteral("JRN4-000007")));
    QCOMPARE(window_->selected_key, QStringLiteral("JRN4-000007"));

    // The selected device goes: the choice goes with it. Qt would move the
    // current row, and in single selection the selection, to the neighbour;
    // that device is neither read nor offered to the controls.
    window_->screen_log(2, "unrelated");
    QVERIFY(last_row_with(QStringLiteral("unrelated"))->isHidden());
    QVERIFY(model()->del_camera(*model()->find_camera(QStringLiteral("JRN4-000007"))));
    QTRY_COMPARE(proxy()->rowCount(), 1);
    QVERIFY(window_->selected_key.isEmpty());
    QVERIFY(window_->selected_row_key().isEmpty());
    QVERIFY(!window_->selected_camera());
    QVERIFY(!camlist()->currentIndex().isValid());
    QVERIFY(!camlist()->selectionModel()->hasSelection());
    QCOMPARE(controls_state(), 0);
    QVERIFY(!w<QPushButton>("btn_detect")->isEnabled());
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("..."));
    QVERIFY(!last_row_with(QStringLiteral("unrelated"))->isHidden());

    // Until the user picks the remaining one.
    click_row(QStringLiteral("JRN4-000001"));
    QCOMPARE(window_->selected_key, QStringLiteral("JRN4-000001"));
    QCOMPARE(controls_state(), 1);

    // A search that hides the chosen row ends the choice the same way.
    QVERIFY(model()->add_camera(listed("JRN4-000007", "127.0.0.7", true)));
    QTRY_COMPARE(proxy()->rowCount(), 2);
    w<QLineEdit>("txt_search")->setText(QStringLiteral("JRN4-000007"));
    QCOMPARE(proxy()->rowCount(), 1);
    QVERIFY(window_->selected_key.isEmpty());
    QVERIFY(!camlist()->selectionModel()->hasSelection());
    QCOMPARE(controls_state(), 0);
    w<QLineEdit>("txt_search")->clear();

    // The last one goes: no key, no device.
    QVERIFY(model()->del_camera(*model()->find_camera(QStringLiteral("JRN4-000001"))));
    QVERIFY(model()->del_camera(*model()->find_camera(QStringLiteral("JRN4-000007"))));
    QTRY_COMPARE(proxy()->rowCount(), 0);
    QVERIFY(window_->selected_key.isEmpty());
    QVERIFY(!window_->selected_camera());
    QCOMPARE(w<QLabel>("label_camnum")->text(), QStringLiteral("Найдено камер: 0"));
}

// The log scrolls to its newest line once the window gets back to its event
// loop, also after many lines at once.
void TestMainWindowList::log_shows_its_last_line_after_many()
{
    app_settings.loglimit = 1000;
    make_window(false);
    for (int i = 0; i < 300; ++i)
        window_->screen_log(2, "line %d", i);
    QScrollBar *bar = log()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    const QRect last = log()->visualItemRect(log()->item(log()->count() - 1));
    QVERIFY(last.isValid());
    QVERIFY(last.bottom() < log()->viewport()->height());
}

void TestMainWindowList::burst_of_reports_ends_in_one_consistent_table_data()
{
    QTest::addColumn<bool>("scan");
    QTest::newRow("agents answering one broadcast") << false;
    QTest::newRow("scan dialog's hand-over") << true;
}

// Hundreds of reports at once, while a device is selected and a search and a
// sort are in force: every device is listed and logged in the order of the
// reports, the table ends sorted and filtered with the selection on its
// device, and the table was never sorted and filtered again as a whole: each
// row took its place as it came.
void TestMainWindowList::burst_of_reports_ends_in_one_consistent_table()
{
    QFETCH(bool, scan);
    app_settings.loglimit = 1000;
    make_window(false);
    const QString selected = QStringLiteral("JRN4-900000");
    QVERIFY(model()->add_camera(listed(selected.toStdString(), "127.0.0.200", true)));
    QTRY_COMPARE(proxy()->rowCount(), 1);
    click_row(selected);
    QCOMPARE(window_->selected_key, selected);
    w<QLineEdit>("txt_search")->setText(QStringLiteral("jrn4"));
    camlist()->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    window_->on_header_clicked(2);

    // Every fifth device does not match the search. After the new ones a
    // listed device and the selected one report again from other addresses,
    // which moves their rows.
    struct report {
        QString serial;
        QString ip;
    };
    constexpr int fresh = 300;
    QList<report> reports;
    for (int i = 0; i < fresh; ++i)
        reports.append({QStringLiteral("%1-%2")
                            .arg(i % 5 == 4 ? QStringLiteral("XYZ5") : QStringLiteral("JRN4"))
                            .arg(i, 6, 10, QLatin1Char('0')),
                        QStringLiteral("127.1.%1.%2").arg(i / 200).arg(1 + i % 200)});
    reports.append({QStringLiteral("JRN4-000000"), QStringLiteral("127.2.0.1")});
    reports.append({selected, QStringLiteral("127.1.0.150")});

    log()->clear();
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    QSignalSpy layouts(proxy(), &QAbstractItemModel::layoutChanged);
    if (scan) {
        // The dialog hands its devices over one by one in a direct call.
        for (const report &r : reports) {
            camera c = listed(r.serial.toStdString(), r.ip.toStdString(), false);
            window_->addCamera(c);
        }
    } else {
        // The agent broadcast's thread hands each reply over queued.
        JornModel *m = model();
        std::thread agents([&reports, m] {
            for (const report &r : reports) {
                udp_device d = agent_device();
                d.serial = r.serial;
                d.ip = r.ip;
                JornModel::agent_callback(agent_info_document(d).constData(),
                                          r.ip.toUtf8().constData(), m);
            }
        });
        agents.join();
    }

    const int listed_count = fresh + 1;
    QTRY_COMPARE(model()->rowCount(), listed_count);
    QTRY_COMPARE(proxy()->rowCount(), 1 + fresh - fresh / 5);
    // The window's pass over the table after the burst.
    const auto *pass = window_->findChild<QTimer *>(QStringLiteral("list_pass_timer"));
    QVERIFY(pass);
    QTRY_VERIFY(!pass->isActive());
    QCOMPARE(w<QLabel>("label_camnum")->text(),
             QStringLiteral("Найдено камер: %1").arg(listed_count));

    // Shown: the matching devices, by address number (127.1.0.150 after
    // 127.1.0.149, before 127.1.0.151).
    quint32 last = 0;
    for (int r = 0; r < proxy()->rowCount(); ++r) {
        QVERIFY(proxy()->index(r, 1).data().toString().startsWith(QLatin1String("JRN4-")));
        const quint32 address =
            QHostAddress(proxy()->index(r, 2).data().toString()).toIPv4Address();
        QVERIFY2(address > last, qPrintable(proxy()->index(r, 2).data().toString()));
        last = address;
    }
    QCOMPARE(proxy()->index(proxy()->rowCount() - 1, 1).data().toString(),
             QStringLiteral("JRN4-000000"));

    // The selection stayed on its device through the burst and its move.
    QCOMPARE(window_->selected_key, selected);
    QCOMPARE(window_->selected_row_key(), selected);
    QCOMPARE(camlist()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(camlist()->currentIndex().row(), row_of(selected));
    QCOMPARE(proxy()->index(row_of(selected), 2).data().toString(), QStringLiteral("127.1.0.150"));

    // One line per new device, in the order of the reports.
    QStringList logged;
    const QRegularExpression found(QStringLiteral("Найдена камера .* S/N (\\S+) IP "));
    for (int i = 0; i < log()->count(); ++i) {
        const QRegularExpressionMatch m = found.match(log()->item(i)->text());
        if (m.hasMatch())
            logged << m.captured(1);
    }
    QStringList expected;
    for (int i = 0; i < fresh; ++i)
        expected << reports[i].serial;
    QCOMPARE(logged, expected);

    // No re-sort of the whole table (a re-sort of single changed rows names
    // their parent).
    int passes = 0;
    for (const QList<QVariant> &change : layouts)
        if (change.at(0).value<QList<QPersistentModelIndex>>().isEmpty())
            ++passes;
    QCOMPARE(passes, 0);
}

// The window is activated while the table has the focus and no current row
// (here by the click on a column header that sorts): Qt makes the first row
// current. That is nobody's choice: nothing is read with whatever the
// password field holds, and the user's click on that row reads it.
void TestMainWindowList::activation_makes_no_row_current_click_reads_it()
{
    start_agent();
    app_settings.password = QStringLiteral("stale");
    make_window(false);
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    camlist()->setFocus(Qt::OtherFocusReason);
    QVERIFY(camlist()->hasFocus());
    QVERIFY(model()->add_camera(listed(device_key.toStdString(), "127.0.0.2", false)));
    QVERIFY(model()->add_camera(listed("JRN4-000009", "127.0.0.9", false)));
    QTRY_COMPARE(proxy()->rowCount(), 2);

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QVERIFY(camlist()->hasFocus());
    QHeaderView *header = camlist()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
    QTRY_VERIFY(!camlist()->currentIndex().isValid());
    QVERIFY(window_->selected_key.isEmpty());
    QVERIFY(!w<QPushButton>("btn_detect")->isEnabled());

    w<PassInput>("txt_password")->setText(QStringLiteral("secret"));
    click_row(device_key);
    QTRY_COMPARE(w<IPv4Input>("txt_ip_gw")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(controls_state(), 1);
    // The reader works in order: a read at the activation would have come
    // first, with the stale password.
    QVERIFY(!last_row_with(QStringLiteral("Неверный пароль пользователя")));
    for (const FakeRequest &r : device_->requests(FakeDevice::Agent))
        QVERIFY(r.credentials != FakeRequest::Wrong);
}

// A re-branded ISAPI camera: found without its brand (the multicast probe;
// SADP with no OEM text says "HikVision"), its row shows the serial's last 9
// characters; the read brings the brand's contact as the vendor, which makes
// the whole serial the key of the read's result. The read fills and enables
// the form of the row the user chose, and the camera stays one row.
void TestMainWindowList::read_gives_other_key_form_fills_chosen_row_data()
{
    QTest::addColumn<bool>("sadp");
    QTest::addColumn<QString>("shown");    // the row's key after the read
    QTest::addColumn<bool>("first_fails"); // the first read gets no settings
    const QString whole = QStringLiteral("JRN-OEM2043-20180101AAWR222222277");
    QTest::newRow("multicast probe") << false << whole << false;
    QTest::newRow("multicast probe, clicked again") << false << whole << true;
    QTest::newRow("SADP, clicked again") << true << "222222277" << true;
}

void TestMainWindowList::read_gives_other_key_form_fills_chosen_row()
{
    QFETCH(bool, sadp);
    QFETCH(QString, shown);
    QFETCH(bool, first_fails);
    const QByteArray whole = "JRN-OEM2043-20180101AAWR222222277";
    const QHostAddress host(QStringLiteral("127.0.0.3"));

    FakeCamera cam(host, FakeDevice::Isapi, "secret");
    isapi_doc::identity id;
    id.model = "JRN-2043";
    id.serial = whole;
    id.mac = "02:4a:52:4e:00:03";
    id.contact = "Jorn";
    cam.set_isapi_identity(id);
    isapi_doc::address address;
    address.ip = "127.0.0.3";
    address.mask = "255.0.0.0";
    address.gateway = "127.0.0.1";
    cam.set_ip_document(isapi_doc::ip_address(address));
    // The first read gets the identity, and with it the vendor, but not the
    // settings.
    if (first_fails)
        cam.device().set_document(FakeDevice::Isapi, "/System/Network/interfaces", "busy", 500);
    QVERIFY2(cam.start(), qPrintable(cam.error_string()));

    if (sadp) {
        qputenv("VANTRELL_SADP_LIBRARY", QByteArray(SADP_STANDIN));
        qputenv("SADP_STANDIN_SCRIPT", QFile::encodeName(dir_.filePath("standin.txt")));
        QFile script(dir_.filePath("standin.txt"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("device found serial=" + whole +
                     " model=JRN-2043 ip=127.0.0.3 mac=02-4a-52-4e-00-03 activated=0\n");
        script.close();
        app_settings.SADP = 1;
    } else {
        udp_device d;
        d.serial = QString::fromLatin1(whole);
        d.model = QStringLiteral("JRN-2043");
        d.mac = QStringLiteral("02-4a-52-4e-00-03");
        d.ip = host.toString();
        responder_ = std::make_unique<udp_responder>(udp_responder::method::probe, host);
        responder_->reply_with({probe_match_document(d)});
        QVERIFY2(responder_->start(), qPrintable(responder_->error()));
        app_settings.SSDP = 1;
    }
    make_window(false);
    qunsetenv("VANTRELL_SADP_LIBRARY");
    QTRY_COMPARE(proxy()->rowCount(), 1);
    QCOMPARE(proxy()->index(0, 1).data().toString(), QStringLiteral("222222277"));

    click_row(QStringLiteral("222222277"));
    if (first_fails) {
        QTRY_VERIFY(last_row_with(QString::fromLatin1(whole) + " Получение сетевых настроек"));
        QCOMPARE(controls_state(), 0);
        // The user tries again: the chosen row is read again, and its form
        // takes the settings.
        cam.device().set_document(FakeDevice::Isapi, "/System/Network/interfaces",
                                  isapi_doc::interfaces(address));
        click_row(QStringLiteral("222222277"));
    }
    QTRY_COMPARE(controls_state(), 1);
    QCOMPARE(w<IPv4Input>("txt_ip_addr")->text(), QStringLiteral("127.0.0.3"));
    QCOMPARE(w<IPv4Input>("txt_ip_gw")->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(address_enabled("txt_ip_addr"));

    QCOMPARE(proxy()->rowCount(), 1);
    QCOMPARE(row_of(shown), 0);
    QCOMPARE(window_->selected_camera(), model()->find_camera(shown));
    QCOMPARE(w<QLabel>("label_camnum")->text(), QStringLiteral("Найдено камер: 1"));
    QVERIFY(!last_row_with(QStringLiteral("Найдена камера JRN-2043 S/N ") + whole));
    QVERIFY(!model()->find_camera(shown)->net.empty());
    QCOMPARE(model()->find_camera(shown)->serial, std::string(whole.constData()));
}

QTEST_MAIN(TestMainWindowList)
#include "test_main_window_list.moc"
