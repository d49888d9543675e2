// The device table's proxy over a real device list: the search over the five
// identity columns, the IPv4 column ordered by address number, the other
// columns by code unit, equal texts by short key, for every column; and the
// order following each kind of change of a listed device.

#include "device/app_settings.h"
#include "device/cam_filter.h"
#include "device/camera.h"
#include "device/jorn_model.h"

#include <QAbstractItemModelTester>
#include <QPair>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace
{

constexpr int col_key = 1;
constexpr int col_ipv4 = 2;
constexpr int col_mac = 3;
constexpr int col_model = 5;

// A device by its fields; the serials used here are at most 9 characters, so
// each is its own short key.
struct device_spec {
    const char *serial;
    const char *ip;
    const char *model;
    const char *vendor;
    const char *mac;
    const char *firmware;
    const char *agent;
};

// A device with a value in every column, monitoring included.
struct full_device {
    const char *serial, *ip, *mac, *vendor, *model, *firmware, *agent, *meta;
    int activated;
    bool monitoring;
    const char *brelo_address;
    int brelo_connected, brelo_attached, fcc_attached;
    const char *upstream, *broadcast, *record, *free_gb;
    int disk_problem;
};

camera make_full(const full_device &s)
{
    camera c;
    c.serial = s.serial;
    c.addr.ip = s.ip;
    c.mac = s.mac;
    c.vendor = s.vendor;
    c.model = s.model;
    c.firmware_version = s.firmware;
    c.agent_version = s.agent;
    c.soft_meta_version = s.meta;
    c.activated = static_cast<std::uint8_t>(s.activated);
    c.flags = camera::flag_identity;
    if (s.monitoring) {
        c.flags |= camera::flag_monitoring;
        c.monitoring_valid = 1;
        c.brelo_address = s.brelo_address;
        c.brelo_connected = static_cast<std::uint8_t>(s.brelo_connected);
        c.brelo_attached = static_cast<std::uint8_t>(s.brelo_attached);
        c.fcc_attached = static_cast<std::uint8_t>(s.fcc_attached);
        c.upstream_connected = s.upstream;
        c.broadcast = s.broadcast;
        c.record = s.record;
        c.disk_free_gb = s.free_gb;
        c.disk_hw_problem = static_cast<std::uint8_t>(s.disk_problem);
    }
    return c;
}

// Five devices, listed out of key order; K2 and K5 are marked. Each column
// has equal texts somewhere, and texts whose code-unit order is not the
// dictionary's; K4 has no monitoring values (empty texts).
const QList<full_device> all_columns_devices = {
    {"K4", "", "AA:00", "acme", "IPC-20", "", "v2.7.1", "1.4.0", 0, false, "", 0, 0, 0, "", "", "",
     "", 0},
    {"K2", "192.168.1.9", "AA:00", "Acme", "IPC-100", "V10.0", "", "1.4.0", 0, true, "10.1.1.10", 0,
     0, 1, "Да / Да", "Нет / Нет", "Да / Нет", "9.00", 0},
    {"K5", "192.168.1.9", "Bb:00", "Камера", "IPC-100", "v5", "v2.7.1", "1.4.0", 1, true,
     "10.1.1.2", 0, 1, 1, "Да / Нет", "Да / Да", "Нет / Да", "12.50", 1},
    {"K1", "192.168.1.10", "bb:00", "Mirvo", "IPC-100", "V5.5.0", "v2.7.1", "1.4.0", 1, true,
     "10.1.1.2", 1, 0, 1, "Да / Нет", "Нет / Нет", "Нет / Нет", "12.50", 1},
    {"K3", "10.0.0.1", "00:11", "Mirvo", "ipc-1", "V5.5.0", "v2.10", "1.4.0", 1, true, "", 1, 1, 1,
     "Нет / Нет", "Да / Нет", "Да / Нет", "100.00", 0},
};

camera make(const device_spec &s)
{
    camera c;
    c.serial = s.serial;
    c.addr.ip = s.ip;
    c.model = s.model;
    c.vendor = s.vendor;
    c.mac = s.mac;
    c.firmware_version = s.firmware;
    c.agent_version = s.agent;
    c.flags = camera::flag_identity;
    return c;
}

} // namespace

class test_cam_filter final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void construction_dynamicOff_displayRole();
    void sort_ipv4_byAddressNumber_data();
    void sort_ipv4_byAddressNumber();
    void sort_equalTexts_byShortKey_data();
    void sort_equalTexts_byShortKey();
    void sort_textColumns_byCodeUnit_data();
    void sort_textColumns_byCodeUnit();
    void sort_everyColumn_data();
    void sort_everyColumn();
    void sort_afterChange_followsRecord_data();
    void sort_afterChange_followsRecord();
    void filter_upperCasedFixedString_data();
    void filter_upperCasedFixedString();
    void filter_dynamic_followsModelChanges();

  private:
    // The keys of the proxy's rows, in its order.
    static QStringList keys(const CamFilter &proxy);
    void fill(const QList<device_spec> &devices);
    void fill_all_columns();

    QTemporaryDir dir_;
    std::unique_ptr<JornModel> model_;
};

void test_cam_filter::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    // No SADP library is needed here.
    qputenv("VANTRELL_SADP_LIBRARY", QFile::encodeName(dir_.filePath("no-libsadp.so")));
}

void test_cam_filter::init()
{
    app_settings.UseMonitoring = 0;
    model_ = std::make_unique<JornModel>();
}

QStringList test_cam_filter::keys(const CamFilter &proxy)
{
    QStringList out;
    for (int r = 0; r < proxy.rowCount(); ++r)
        out << proxy.data(proxy.index(r, col_key)).toString();
    return out;
}

void test_cam_filter::fill(const QList<device_spec> &devices)
{
    for (const device_spec &s : devices)
        QVERIFY(model_->add_camera(make(s)));
}

void test_cam_filter::fill_all_columns()
{
    app_settings.UseMonitoring = 1;
    for (const full_device &s : all_columns_devices)
        QVERIFY(model_->add_camera(make_full(s)));
    model_->toggle_selected(model_->row_of(QStringLiteral("K2")));
    model_->toggle_selected(model_->row_of(QStringLiteral("K5")));
    QCOMPARE(model_->columnCount(), 19);
}

void test_cam_filter::construction_dynamicOff_displayRole()
{
    CamFilter proxy;
    QVERIFY(!proxy.dynamicSortFilter());
    QCOMPARE(proxy.sortRole(), int(Qt::DisplayRole));
    QCOMPARE(proxy.filterCaseSensitivity(), Qt::CaseSensitive);
    QVERIFY(!proxy.isSortLocaleAware());
}

void test_cam_filter::sort_ipv4_byAddressNumber_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expected");
    // Keys name the addresses: K10 10.0.0.1, K9 192.168.1.9, K110
    // 192.168.1.10, KE empty, KX no address. The two without an address are
    // equal as numbers and keep their order (by key) behind every address.
    QTest::newRow("ascending") << int(Qt::AscendingOrder)
                               << QStringList{"K10", "K9", "K110", "KE", "KX"};
    QTest::newRow("descending") << int(Qt::DescendingOrder)
                                << QStringList{"KE", "KX", "K110", "K9", "K10"};
}

void test_cam_filter::sort_ipv4_byAddressNumber()
{
    QFETCH(int, order);
    QFETCH(QStringList, expected);
    fill({{"K110", "192.168.1.10", "M", "", "", "", ""},
          {"KX", "camera.local", "M", "", "", "", ""},
          {"K9", "192.168.1.9", "M", "", "", "", ""},
          {"KE", "", "M", "", "", "", ""},
          {"K10", "10.0.0.1", "M", "", "", "", ""}});
    CamFilter proxy;
    proxy.setSourceModel(model_.get());
    proxy.sort(col_ipv4, Qt::SortOrder(order));
    QCOMPARE(keys(proxy), expected);
}

void test_cam_filter::sort_equalTexts_byShortKey_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expected");
    // Three devices of one model at one address, inserted out of key order;
    // B2 has another model that sorts after theirs.
    QTest::newRow("model ascending")
        << col_model << int(Qt::AscendingOrder) << QStringList{"A1", "C3", "D4", "B2"};
    QTest::newRow("model descending")
        << col_model << int(Qt::DescendingOrder) << QStringList{"B2", "D4", "C3", "A1"};
    QTest::newRow("ipv4 ascending")
        << col_ipv4 << int(Qt::AscendingOrder) << QStringList{"A1", "C3", "D4", "B2"};
    QTest::newRow("ipv4 descending")
        << col_ipv4 << int(Qt::DescendingOrder) << QStringList{"B2", "D4", "C3", "A1"};
}

void test_cam_filter::sort_equalTexts_byShortKey()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, expected);
    fill({{"D4", "10.1.1.1", "IPC-100", "", "", "", ""},
          {"B2", "10.1.1.2", "IPC-200", "", "", "", ""},
          {"A1", "10.1.1.1", "IPC-100", "", "", "", ""},
          {"C3", "10.1.1.1", "IPC-100", "", "", "", ""}});
    CamFilter proxy;
    proxy.setSourceModel(model_.get());
    proxy.sort(column, Qt::SortOrder(order));
    QCOMPARE(keys(proxy), expected);
}

void test_cam_filter::sort_textColumns_byCodeUnit_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("expected");
    // Digits before upper case before lower case; no locale, no case folding.
    QTest::newRow("model") << col_model << QStringList{"K3", "K1", "K2", "K4"};
    QTest::newRow("mac") << col_mac << QStringList{"K2", "K4", "K1", "K3"};
}

void test_cam_filter::sort_textColumns_byCodeUnit()
{
    QFETCH(int, column);
    QFETCH(QStringList, expected);
    fill({{"K1", "", "Zeta", "", "BB:00", "", ""},
          {"K2", "", "alpha", "", "00:11", "", ""},
          {"K3", "", "1x", "", "bb:00", "", ""},
          {"K4", "", "beta", "", "AA:00", "", ""}});
    CamFilter proxy;
    proxy.setSourceModel(model_.get());
    proxy.sort(column, Qt::AscendingOrder);
    QCOMPARE(keys(proxy), expected);
}

void test_cam_filter::sort_everyColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    // The devices of all_columns_devices; descending is the exact reverse,
    // since equal texts are ordered by key in both directions.
    const QList<QPair<int, QStringList>> table = {
        {0, {"K1", "K3", "K4", "K2", "K5"}},  // "" before the blank of a mark
        {1, {"K1", "K2", "K3", "K4", "K5"}},  // the key itself
        {2, {"K3", "K2", "K5", "K1", "K4"}},  // by number: .9 before .10, empty last
        {3, {"K3", "K2", "K4", "K5", "K1"}},  // digits, upper case, then lower case
        {4, {"K2", "K1", "K3", "K4", "K5"}},  // Latin before Cyrillic
        {5, {"K1", "K2", "K5", "K4", "K3"}},  // three equal models by key
        {6, {"K4", "K2", "K1", "K3", "K5"}},  // "V10.0" before "V5.5.0"
        {7, {"K2", "K3", "K1", "K4", "K5"}},  // "v2.10" before "v2.7.1"
        {8, {"K1", "K2", "K3", "K4", "K5"}},  // all equal
        {9, {"K1", "K3", "K5", "K2", "K4"}},  // "Да" before "Нет"
        {10, {"K3", "K4", "K2", "K1", "K5"}}, // an address column sorted as text
        {11, {"K4", "K1", "K3", "K2", "K5"}}, {12, {"K4", "K3", "K5", "K1", "K2"}},
        {13, {"K4", "K1", "K2", "K3", "K5"}}, {14, {"K4", "K2", "K1", "K5", "K3"}},
        {15, {"K4", "K5", "K3", "K1", "K2"}}, {16, {"K4", "K2", "K3", "K5", "K1"}},
        {17, {"K4", "K3", "K1", "K5", "K2"}}, // "100.00" before "12.50" before "9.00"
        {18, {"K4", "K2", "K3", "K1", "K5"}}, // "OK" before "Ошибка"
    };
    for (const auto &row : table)
        QTest::newRow(qPrintable(QStringLiteral("column %1").arg(row.first)))
            << row.first << row.second;
}

void test_cam_filter::sort_everyColumn()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    fill_all_columns();
    CamFilter proxy;
    proxy.setSourceModel(model_.get());
    proxy.sort(column, Qt::AscendingOrder);
    QCOMPARE(keys(proxy), ascending);
    proxy.sort(column, Qt::DescendingOrder);
    std::reverse(ascending.begin(), ascending.end());
    QCOMPARE(keys(proxy), ascending);
    // Sorting again by the same column after sorting by another one gives
    // the same order: nothing of the earlier sort is left over.
    proxy.sort(column == 1 ? 2 : 1, Qt::AscendingOrder);
    proxy.sort(column, Qt::DescendingOrder);
    QCOMPARE(keys(proxy), ascending);
}

void test_cam_filter::sort_afterChange_followsRecord_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // Each change reaches the record of K1 after the table was sorted once
    // (and so read every text); the sort must then see the new text.
    QTest::newRow("later report, new model")
        << "report model" << 5 << QStringList{"K1", "K2", "K5", "K4", "K3"}
        << QStringList{"K2", "K5", "K4", "K1", "K3"};
    QTest::newRow("later report, new address")
        << "report address" << 2 << QStringList{"K3", "K2", "K5", "K1", "K4"}
        << QStringList{"K1", "K3", "K2", "K5", "K4"};
    QTest::newRow("removal kept by the countdown, new address")
        << "gone address" << 2 << QStringList{"K3", "K2", "K5", "K1", "K4"}
        << QStringList{"K1", "K3", "K2", "K5", "K4"};
    QTest::newRow("mark") << "mark" << 0 << QStringList{"K1", "K3", "K4", "K2", "K5"}
                          << QStringList{"K3", "K4", "K1", "K2", "K5"};
    QTest::newRow("record written through its pointer")
        << "pointer" << 5 << QStringList{"K1", "K2", "K5", "K4", "K3"}
        << QStringList{"K2", "K5", "K4", "K1", "K3"};
    QTest::newRow("pointer kept across a sort, then written")
        << "pointer later" << 4 << QStringList{"K2", "K1", "K3", "K4", "K5"}
        << QStringList{"K2", "K3", "K1", "K4", "K5"};
}

void test_cam_filter::sort_afterChange_followsRecord()
{
    QFETCH(QString, change);
    QFETCH(int, column);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    fill_all_columns();
    CamFilter proxy;
    proxy.setSourceModel(model_.get());
    proxy.setDynamicSortFilter(true);
    proxy.sort(column, Qt::AscendingOrder);
    QCOMPARE(keys(proxy), before);

    camera report = make_full(all_columns_devices[3]);
    QCOMPARE(report.serial, std::string("K1"));
    // Only the pointer cases take the record: the others change it through
    // the model alone.
    camera *held =
        change.startsWith("pointer") ? model_->find_camera(QStringLiteral("K1")) : nullptr;
    if (change.startsWith("pointer"))
        QVERIFY(held);
    if (change == "report model") {
        report.model = "IPC-300";
        QVERIFY(!model_->add_camera(report));
    } else if (change == "report address") {
        report.addr.ip = "9.255.0.1";
        QVERIFY(!model_->add_camera(report));
    } else if (change == "gone address") {
        // The device reboots: it stays listed, and its report is merged.
        report.addr.ip = "9.255.0.1";
        report.set_reboot_timer();
        QVERIFY(!model_->del_camera(report));
    } else if (change == "mark") {
        model_->toggle_selected(model_->row_of(QStringLiteral("K1")));
    } else if (change == "pointer") {
        held->model = "IPC-300";
        proxy.invalidate();
        proxy.sort(column, Qt::AscendingOrder);
    } else if (change == "pointer later") {
        // Sorted (and so read) again while the pointer is held.
        proxy.sort(1, Qt::AscendingOrder);
        proxy.sort(column, Qt::AscendingOrder);
        QCOMPARE(keys(proxy), before);
        held->vendor = "Zeta";
        proxy.invalidate();
        proxy.sort(column, Qt::AscendingOrder);
    } else {
        QFAIL("unknown change");
    }
    QCOMPARE(keys(proxy), after);
    // The cell shows what the record holds (read before the record is taken).
    const QString shown =
        model_->index(model_->row_of(QStringLiteral("K1")), column).data().toString();
    const camera *stored = model_->find_camera(QStringLiteral("K1"));
    QCOMPARE(shown, QString::fromStdString(
                        stored->field_text(cam_columns[static_cast<std::size_t>(column)].field)));
}

void test_cam_filter::filter_upperCasedFixedString_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    // The main window upper-cases the user's text and sets it as a fixed
    // string; the rows are in key order.
    QTest::newRow("empty shows all") << "" << QStringList{"S1", "S2", "S3", "S4"};
    QTest::newRow("model or vendor") << "cam-2" << QStringList{"S1", "S2"};
    QTest::newRow("serial") << "s3" << QStringList{"S3"};
    QTest::newRow("ipv4 part") << "10.0.0" << QStringList{"S2", "S4"};
    QTest::newRow("mac lower-case stored") << "ee:ff" << QStringList{"S3"};
    QTest::newRow("cyrillic vendor") << "камера" << QStringList{"S4"};
    QTest::newRow("firmware only") << "v9.9.9" << QStringList{};
    QTest::newRow("agent only") << "2.7.1" << QStringList{};
    QTest::newRow("activation only") << "нет" << QStringList{};
}

void test_cam_filter::filter_upperCasedFixedString()
{
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    fill({{"S1", "192.168.1.5", "XCAM-2100", "Acme", "aa:bb:cc:00:00:01", "V9.9.9", "v2.7.1"},
          {"S2", "10.0.0.7", "IPC", "Cam-2 Systems", "aa:bb:cc:00:00:02", "V9.9.9", "v2.7.1"},
          {"S3", "192.168.1.6", "IPC", "Acme", "aa:bb:cc:dd:ee:ff", "V9.9.9", "v2.7.1"},
          {"S4", "10.0.0.8", "IPC", "Камера", "aa:bb:cc:00:00:04", "V9.9.9", "v2.7.1"}});
    CamFilter proxy;
    proxy.setSourceModel(model_.get());
    proxy.setFilterFixedString(search.toUpper());
    QCOMPARE(keys(proxy), expected);
}

void test_cam_filter::filter_dynamic_followsModelChanges()
{
    CamFilter proxy;
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.setSourceModel(model_.get());
    proxy.setDynamicSortFilter(true);
    proxy.setFilterFixedString(QStringLiteral("CAM"));
    proxy.sort(col_ipv4, Qt::AscendingOrder);

    fill({{"K1", "10.0.0.2", "XCAM", "", "", "", ""}, {"K2", "10.0.0.1", "IPC", "", "", "", ""}});
    QCOMPARE(keys(proxy), QStringList{"K1"});

    // A report that changes the model brings the row in, sorted by address.
    camera update = make({"K2", "10.0.0.1", "CAM-X", "", "", "", ""});
    QVERIFY(!model_->add_camera(update));
    QCOMPARE(keys(proxy), (QStringList{"K2", "K1"}));

    QVERIFY(model_->del_camera(update));
    QCOMPARE(keys(proxy), QStringList{"K1"});
    model_->rescan();
    QCOMPARE(proxy.rowCount(), 0);
}

QTEST_GUILESS_MAIN(test_cam_filter)
#include "test_cam_filter.moc"
