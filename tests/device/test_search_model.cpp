// The scan's result models: the table of found devices, its columns and
// headers, replacing its content, handing copies out, and the proxy that
// orders every column by IPv4 number.

#include "device/camera.h"
#include "device/search_filter.h"
#include "device/search_model.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// A device as the scan leaves it: identity and network read, source 4.
camera found_device(const QString &ip, const char *serial, const char *vendor = "Imirvo")
{
    // Both address fields get the same text, so column 0 and the lookups show the given address
    // whichever of the two the model reads; the flags mark identity and network as already read.
    camera c;
    c.serial = serial;
    c.model = "IR-210";
    c.mac = "AA:BB:CC:00:11:22";
    c.vendor = vendor;
    c.firmware_version = "1.4.2";
    c.agent_version = "V2.6.30";
    c.soft_meta_version = "5.1.0";
    c.addr.ip = ip.toStdString();
    c.net.ip = ip.toStdString();
    c.net.mask = "255.0.0.0";
    c.src = camera::src_scan;
    c.proto = camera::proto_agent;
    c.activated = 1;
    c.flags = camera::flag_identity | camera::flag_network;
    return c;
}

QMap<QString, camera> result_map(const QStringList &ips)
{
    QMap<QString, camera> map;
    int i = 0;
    for (const QString &ip : ips) {
        const QByteArray serial = "SERIAL" + QByteArray::number(++i);
        map.insert(ip, found_device(ip, serial.constData()));
    }
    return map;
}

// Takes the base class so the same helper reads rows from the model and from the proxy; data()
// without a role asks for Qt::DisplayRole.
QStringList column_texts(const QAbstractItemModel &model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, column)).toString();
    return texts;
}

// Every field of a record as text, so that "untouched" can be checked whole.
QStringList all_fields(const camera &c)
{
    // Indexes 0 through 26 go through field_text, then members are read directly and appended, so
    // a change to any of them changes the list.
    QStringList f;
    for (int i = 0; i <= 26; ++i)
        f << QString::fromStdString(c.field_text(i));
    f << QString::fromStdString(c.serial) << QString::fromStdString(c.password)
      << QString::fromStdString(c.hardware_version) << QString::number(c.flags)
      << QString::number(c.src) << QString::number(c.proto) << QString::number(c.selected)
      << QString::number(c.reboot_counter) << QString::number(c.agent_status.code);
    return f;
}

} // namespace

class TestSearchModel : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();

    void headerData_horizontalSections_columnHeaders_data();
    void headerData_horizontalSections_columnHeaders();
    void headerData_outsideColumnsOrVerticalOrOtherRole_invalid();
    void data_eachColumn_fieldOfDevice_data();
    void data_eachColumn_fieldOfDevice();
    void data_outsideOrOtherRole_invalid();
    void rows_followKeyTextOrder();
    void key_at_outsideRows_empty();
    void set_cameras_empty_announcesNoInsertion();
    void set_cameras_replace_removesThenInserts();
    void set_cameras_dumpsEachDeviceInKeyOrder();
    void set_cameras_keepsOwnCopy();
    void get_camera_storedKey_mergesIntoCaller();
    void get_camera_missingKey_callerUntouched();
    void modelTester_acceptsReplacements();

    void filter_ipv4Column_sortsByNumber();
    void filter_textColumns_keepOrder_data();
    void filter_textColumns_keepOrder();
    void filter_nonAddressTexts_sortAfterAddresses();

  private:
    // Made the current directory in initTestCase, so the relative log file written by set_cameras
    // lands here and goes away with the test object.
    QTemporaryDir dir_;
};

void TestSearchModel::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Every later test resolves "vantrell.log" against this directory.
    QVERIFY(QDir::setCurrent(dir_.path()));
}

// Headers are compared as exact strings, so even a change in letter script fails.
void TestSearchModel::headerData_horizontalSections_columnHeaders_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("header");
    QTest::newRow("0") << 0 << QStringLiteral("IPv4");
    QTest::newRow("1") << 1 << QStringLiteral("Серийный номер");
    QTest::newRow("2") << 2 << QStringLiteral("MAC");
    QTest::newRow("3") << 3 << QStringLiteral("Производитель");
    QTest::newRow("4") << 4 << QStringLiteral("Модель");
    QTest::newRow("5") << 5 << QStringLiteral("Прошивка");
    // Latin "A" followed by Cyrillic letters.
    QTest::newRow("6") << 6 << QString(QLatin1Char('A') + QStringLiteral("гент"));
    QTest::newRow("7") << 7 << QStringLiteral("Мета-версия");
}

void TestSearchModel::headerData_horizontalSections_columnHeaders()
{
    QFETCH(int, section);
    QFETCH(QString, header);
    SearchModel model;
    // Checked in every data row, so a ninth column fails on the first row.
    QCOMPARE(model.columnCount(), 8);
    QCOMPARE(model.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), header);
}

void TestSearchModel::headerData_outsideColumnsOrVerticalOrOtherRole_invalid()
{
    SearchModel model;
    // One row is loaded so that the invalid results come from the section, orientation and role
    // checks and not from an empty model; 8 is one past the last section and -1 is one before the
    // first.
    model.set_cameras(result_map({"127.0.0.2"}));
    QVERIFY(!model.headerData(8, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

// The vendor decides what column 1 shows: with "Imirvo" the serial shows whole, while an empty
// vendor or "HikVision" shows only the trailing "123456789" of "AB-CDEF-123456789".
void TestSearchModel::data_eachColumn_fieldOfDevice_data()
{
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("ipv4") << QByteArray("Imirvo") << 0 << "127.0.0.9";
    QTest::newRow("serial, own vendor: whole") << QByteArray("Imirvo") << 1 << "AB-CDEF-123456789";
    QTest::newRow("serial, no vendor: short key") << QByteArray() << 1 << "123456789";
    QTest::newRow("serial, Hik vendor: short key") << QByteArray("HikVision") << 1 << "123456789";
    QTest::newRow("mac") << QByteArray("Imirvo") << 2 << "AA:BB:CC:00:11:22";
    QTest::newRow("vendor") << QByteArray("Imirvo") << 3 << "Imirvo";
    QTest::newRow("model") << QByteArray("Imirvo") << 4 << "IR-210";
    QTest::newRow("firmware") << QByteArray("Imirvo") << 5 << "1.4.2";
    QTest::newRow("agent") << QByteArray("Imirvo") << 6 << "V2.6.30";
    QTest::newRow("meta") << QByteArray("Imirvo") << 7 << "5.1.0";
}

void TestSearchModel::data_eachColumn_fieldOfDevice()
{
    QFETCH(QByteArray, vendor);
    QFETCH(int, column);
    QFETCH(QString, text);
    QMap<QString, camera> map;
    // The key and the record's address are the same, so row 0 holds this device.
    map.insert("127.0.0.9", found_device("127.0.0.9", "AB-CDEF-123456789", vendor.constData()));
    SearchModel model;
    model.set_cameras(map);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, column), Qt::DisplayRole).toString(), text);
}

void TestSearchModel::data_outsideOrOtherRole_invalid()
{
    SearchModel model;
    // Two rows, so row 1 is the last valid one and row 2 and column 8 are each one past the end.
    model.set_cameras(result_map({"127.0.0.2", "127.0.0.3"}));
    QVERIFY(model.data(model.index(1, 0)).isValid());
    // Only Qt::DisplayRole answers among the roles tried, even for a valid cell.
    QVERIFY(!model.data(model.index(0, 0), Qt::EditRole).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(model.index(2, 0)).isValid());
    QVERIFY(!model.data(model.index(0, 8)).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    // Read-only cells that can be selected.
    const Qt::ItemFlags flags = model.flags(model.index(0, 0));
    QVERIFY(flags.testFlag(Qt::ItemIsSelectable));
    QVERIFY(flags.testFlag(Qt::ItemIsEnabled));
    QVERIFY(!flags.testFlag(Qt::ItemIsEditable));
}

void TestSearchModel::rows_followKeyTextOrder()
{
    SearchModel model;
    model.set_cameras(result_map({"127.0.1.2", "127.0.1.10", "127.0.0.200"}));
    const QStringList order = {"127.0.0.200", "127.0.1.10", "127.0.1.2"};
    QCOMPARE(column_texts(model, 0), order);
    // key_at gives the map key behind each row, in the same order as the shown addresses.
    for (int row = 0; row < order.size(); ++row)
        QCOMPARE(model.key_at(row), order[row]);
}

void TestSearchModel::key_at_outsideRows_empty()
{
    SearchModel model;
    // An empty model gives an empty key rather than failing; the same holds for -1 and for
    // rowCount() on a loaded one.
    QVERIFY(model.key_at(0).isEmpty());
    model.set_cameras(result_map({"127.0.0.2", "127.0.0.3"}));
    QVERIFY(model.key_at(-1).isEmpty());
    QVERIFY(model.key_at(2).isEmpty());
    QCOMPARE(model.key_at(1), QStringLiteral("127.0.0.3"));
}

void TestSearchModel::set_cameras_empty_announcesNoInsertion()
{
    SearchModel model;
    QSignalSpy inserting(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    // Replacing an empty model with nothing emits neither signal.
    model.set_cameras({});
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(inserting.count(), 0);
    QCOMPARE(removing.count(), 0);

    model.set_cameras(result_map({"127.0.0.2", "127.0.0.3"}));
    // Drops the insertion from loading the two rows; the removal spy still holds nothing, since
    // the model was empty before.
    inserting.clear();
    model.set_cameras({});
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(inserting.count(), 0);
    QCOMPARE(removing.count(), 1);
    // Arguments are (parent, first, last), so this is one removal of rows 0 to 1.
    QCOMPARE(removing.first().at(1).toInt(), 0);
    QCOMPARE(removing.first().at(2).toInt(), 1);
}

void TestSearchModel::set_cameras_replace_removesThenInserts()
{
    SearchModel model;
    model.set_cameras(result_map({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

    // rowCount() is read inside each handler, so the events record the state after each step.
    QStringList events;
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [&](const QModelIndex &parent, int first, int last) {
                QVERIFY(!parent.isValid());
                events << QStringLiteral("removed %1-%2 rows=%3")
                              .arg(first)
                              .arg(last)
                              .arg(model.rowCount());
            });
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex &parent, int first, int last) {
                QVERIFY(!parent.isValid());
                events << QStringLiteral("inserted %1-%2 rows=%3")
                              .arg(first)
                              .arg(last)
                              .arg(model.rowCount());
            });
    model.set_cameras(result_map({"127.0.0.7", "127.0.0.8"}));
    // The old rows are gone (0 rows) before the new ones are announced (2 rows), so a replace is a
    // full removal followed by a full insertion.
    QCOMPARE(events, QStringList({"removed 0-2 rows=0", "inserted 0-1 rows=2"}));
    QCOMPARE(column_texts(model, 0), QStringList({"127.0.0.7", "127.0.0.8"}));
}

void TestSearchModel::set_cameras_dumpsEachDeviceInKeyOrder()
{
    // Earlier tests in this run also logged to the same file in the same directory; removing it
    // first keeps their lines out of the search.
    QFile::remove("vantrell.log");
    SearchModel model;
    model.set_cameras(result_map({"127.0.1.2", "127.0.1.10"}));
    QFile log("vantrell.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The map's order: 127.0.1.10 (SERIAL2) before 127.0.1.2 (SERIAL1).
    const int second = text.indexOf("camera: sn=SERIAL2 src=4 proto=1");
    const int first = text.indexOf("camera: sn=SERIAL1 src=4 proto=1");
    QVERIFY2(second >= 0 && first > second, qPrintable(text));
}

void TestSearchModel::set_cameras_keepsOwnCopy()
{
    QMap<QString, camera> map = result_map({"127.0.0.2"});
    SearchModel model;
    model.set_cameras(map);
    // Changes made to the caller's map after the call, both an edited value and a new key, reach
    // neither the row count nor column 4.
    map["127.0.0.2"].model = "CHANGED";
    map.insert("127.0.0.3", found_device("127.0.0.3", "OTHER"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("IR-210"));
}

void TestSearchModel::get_camera_storedKey_mergesIntoCaller()
{
    SearchModel model;
    model.set_cameras(result_map({"127.0.0.2", "127.0.0.3"}));
    camera c;
    // A stored key returns true and copies the stored fields into c.
    QVERIFY(model.get_camera("127.0.0.3", c));
    QCOMPARE(QString::fromStdString(c.serial), QStringLiteral("SERIAL2"));
    QCOMPARE(QString::fromStdString(c.addr.ip), QStringLiteral("127.0.0.3"));
    QCOMPARE(QString::fromStdString(c.net.mask), QStringLiteral("255.0.0.0"));
    QCOMPARE(c.src, camera::src_scan);
    QCOMPARE(c.proto, camera::proto_agent);
    QCOMPARE(c.flags, camera::flag_identity | camera::flag_network);
    // The stored record is not handed out and stays as it was.
    c.model = "CHANGED";
    camera again;
    QVERIFY(model.get_camera("127.0.0.3", again));
    QCOMPARE(QString::fromStdString(again.model), QStringLiteral("IR-210"));
    // Reading does not remove or add rows.
    QCOMPARE(model.rowCount(), 2);
}

void TestSearchModel::get_camera_missingKey_callerUntouched()
{
    SearchModel model;
    model.set_cameras(result_map({"127.0.0.2"}));
    // Fields that found_device leaves at their defaults are set here too, so the unchanged check
    // also covers values that are not defaults.
    camera c = found_device("127.0.0.50", "MINE");
    c.password = "kept";
    c.hardware_version = "B7";
    c.monitoring_valid = 1;
    c.disk_free_gb = "3.50";
    c.flags |= camera::flag_monitoring;
    c.reboot_counter = 7;
    c.rebooted = 1;
    const QStringList before = all_fields(c);
    QVERIFY(!model.get_camera("127.0.0.3", c));
    // A missing key and an empty key both return false and leave every field of c as it was.
    QVERIFY(!model.get_camera(QString(), c));
    QCOMPARE(all_fields(c), before);
}

void TestSearchModel::modelTester_acceptsReplacements()
{
    SearchModel model;
    // The tester checks the model's consistency on every signal it emits; the calls below cover
    // growing, shrinking, emptying and refilling.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.set_cameras(result_map({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    model.set_cameras(result_map({"127.0.0.5"}));
    model.set_cameras({});
    model.set_cameras(result_map({"127.0.0.6", "127.0.0.7"}));

    SearchFilter filter;
    filter.setSourceModel(&model);
    // A second tester checks the proxy while it is sorted and its source is replaced; rowCount
    // then follows the new source.
    QAbstractItemModelTester proxy_tester(&filter,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    filter.sort(0, Qt::DescendingOrder);
    model.set_cameras(result_map({"127.0.0.9", "127.0.0.10"}));
    QCOMPARE(filter.rowCount(), 2);
}

void TestSearchModel::filter_ipv4Column_sortsByNumber()
{
    SearchModel model;
    model.set_cameras(result_map({"192.168.0.1", "10.0.0.10", "10.0.0.9", "9.255.255.255"}));
    // The model itself follows the text order.
    QCOMPARE(column_texts(model, 0),
             QStringList({"10.0.0.10", "10.0.0.9", "192.168.0.1", "9.255.255.255"}));

    SearchFilter filter;
    filter.setSourceModel(&model);
    // The proxy compares the shown texts.
    filter.setSortRole(Qt::DisplayRole);
    filter.sort(0, Qt::AscendingOrder);
    QCOMPARE(column_texts(filter, 0),
             QStringList({"9.255.255.255", "10.0.0.9", "10.0.0.10", "192.168.0.1"}));
    filter.sort(0, Qt::DescendingOrder);
    QCOMPARE(column_texts(filter, 0),
             QStringList({"192.168.0.1", "10.0.0.10", "10.0.0.9", "9.255.255.255"}));
    // Every row is accepted.
    QCOMPARE(filter.rowCount(), model.rowCount());
}

void TestSearchModel::filter_textColumns_keepOrder_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    // Columns 1 to 7, each in both directions, give 14 rows.
    for (int column = 1; column <= 7; ++column) {
        for (int order : {int(Qt::AscendingOrder), int(Qt::DescendingOrder)}) {
            const QByteArray name = QByteArray::number(column) +
                                    (order == Qt::AscendingOrder ? " ascending" : " descending");
            QTest::newRow(name.constData()) << column << order;
        }
    }
}

void TestSearchModel::filter_textColumns_keepOrder()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QMap<QString, camera> map;
    // Texts that differ in every column, none of them an address, in an
    // order that a text sort would change either way.
    const char *serials[] = {"MM-1-XYZ", "ZZ-2-XYZ", "AA-3-XYZ"};
    // In key order the rows carry tags m, z, a, so sorting any of these columns as text would
    // reorder the rows in either direction.
    const char tags[] = {'m', 'z', 'a'};
    const char *ips[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    for (int i = 0; i < 3; ++i) {
        camera c = found_device(ips[i], serials[i]);
        const std::string tag(1, tags[i]);
        c.mac = "AA:BB:" + tag;
        c.vendor += tag;
        c.model += tag;
        c.firmware_version += tag;
        c.agent_version += tag;
        c.soft_meta_version += tag;
        map.insert(ips[i], c);
    }
    SearchModel model;
    model.set_cameras(map);
    SearchFilter filter;
    filter.setSourceModel(&model);
    filter.sort(column, Qt::SortOrder(order));
    // Column 1 keeps the source order and column 0 stays in key order, so the proxy leaves the
    // rows as they are for every column except 0.
    QCOMPARE(column_texts(filter, 1), column_texts(model, 1));
    QCOMPARE(column_texts(filter, 0), QStringList({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
}

void TestSearchModel::filter_nonAddressTexts_sortAfterAddresses()
{
    // Texts that are not a plain dotted address all count as the largest
    // address and keep their order among themselves.
    QMap<QString, camera> map;
    // Keys a to f make the source order the same as the shown order.
    const QStringList keys = {"a", "b", "c", "d", "e", "f"};
    const QStringList shown = {"10.0.0.010", "", "10.0.0.2", "1.2.3", "garbage", "10.0.0.1"};
    for (int i = 0; i < keys.size(); ++i)
        map.insert(keys[i], found_device(shown[i], "S"));
    SearchModel model;
    model.set_cameras(map);
    SearchFilter filter;
    filter.setSourceModel(&model);
    filter.sort(0, Qt::AscendingOrder);
    QCOMPARE(column_texts(filter, 0),
             QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.010", "", "1.2.3", "garbage"}));
}

QTEST_GUILESS_MAIN(TestSearchModel)
#include "test_search_model.moc"
