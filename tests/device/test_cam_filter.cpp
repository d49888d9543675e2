// The device table's proxy over a real device list: the search over the five
// identity columns, the IPv4 column ordered by address number, the other
// columns by code unit, equal texts by short key.

#include "device/app_settings.h"
#include "device/cam_filter.h"
#include "device/camera.h"
#include "device/jorn_model.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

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
    void filter_upperCasedFixedString_data();
    void filter_upperCasedFixedString();
    void filter_dynamic_followsModelChanges();

  private:
    // The keys of the proxy's rows, in its order.
    static QStringList keys(const CamFilter &proxy);
    void fill(const QList<device_spec> &devices);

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
