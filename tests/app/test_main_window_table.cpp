// The main window's device table after a change of the list: a new device,
// or a report that changes what a listed one shows, lands where the table's
// sort puts it and passes or fails the search as its texts say, the columns
// widen for a text longer than they are, and the chosen row stays chosen.
// The window's pass after a change does only the work of the changed rows,
// so a sort, a filter or a fit lost there shows here. Offscreen; discovery
// stays off and nothing is sent.

#include "app/main_window.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHostAddress>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>

namespace
{

constexpr int column_ipv4 = 2;
constexpr int column_model = 5;

// A device as the agent broadcast reports it, its settings not read yet.
camera reported(const std::string &serial, const std::string &ip,
                const std::string &model = "JRN-400")
{
    camera c;
    c.serial = serial;
    c.vendor = "Mirvo";
    c.model = model;
    c.addr.ip = ip;
    c.proto = camera::proto_agent;
    c.src = camera::src_agent;
    c.flags = camera::flag_identity;
    return c;
}

} // namespace

class TestMainWindowTable : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changed_device_lands_sorted_filtered_and_fitted_data();
    void changed_device_lands_sorted_filtered_and_fitted();

  private:
    QTableView *camlist() const { return window_->findChild<QTableView *>("camlist"); }
    QSortFilterProxyModel *proxy() const
    {
        return qobject_cast<QSortFilterProxyModel *>(camlist()->model());
    }
    JornModel *model() const { return qobject_cast<JornModel *>(proxy()->sourceModel()); }
    int row_of(const QString &key) const;
    // What the table shows, top to bottom: the serial of each row.
    QStringList shown() const;
    // Whether the list's changes have all been passed over.
    bool pass_done() const;
    // Empty when every column is wider than its widest text, else which
    // one is not.
    QString unfitted_column() const;

    QTemporaryDir dir_;
    std::unique_ptr<MainWindow> window_;
};

void TestMainWindowTable::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void TestMainWindowTable::init()
{
    app_settings.password = QStringLiteral("secret");
    app_settings.multi = 1;
    app_settings.loglimit = 100;
    app_settings.SSDP = 0;
    app_settings.SADP = 0;
    app_settings.AgentMirvo = 0;
    app_settings.UseMonitoring = 0;
    QFile::remove(QStringLiteral("vantrell.log"));
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestMainWindowTable::cleanup()
{
    window_.reset();
}

int TestMainWindowTable::row_of(const QString &key) const
{
    for (int r = 0; r < proxy()->rowCount(); ++r)
        if (proxy()->index(r, 0).data(Qt::UserRole).toString() == key)
            return r;
    return -1;
}

QStringList TestMainWindowTable::shown() const
{
    QStringList serials;
    for (int r = 0; r < proxy()->rowCount(); ++r)
        serials << proxy()->index(r, 1).data().toString();
    return serials;
}

bool TestMainWindowTable::pass_done() const
{
    const auto *pass = window_->findChild<QTimer *>(QStringLiteral("list_pass_timer"));
    return pass && !pass->isActive();
}

QString TestMainWindowTable::unfitted_column() const
{
    const QHeaderView *header = camlist()->horizontalHeader();
    for (int col = 1; col < proxy()->columnCount(); ++col) {
        int widest = 0;
        for (int r = 0; r < proxy()->rowCount(); ++r)
            widest = std::max(widest, camlist()->fontMetrics().horizontalAdvance(
                                          proxy()->index(r, col).data().toString()));
        if (header->sectionSize(col) <= widest)
            return QStringLiteral("column %1: %2 pixels for a text of %3")
                .arg(col)
                .arg(header->sectionSize(col))
                .arg(widest);
    }
    return QString();
}

void TestMainWindowTable::changed_device_lands_sorted_filtered_and_fitted_data()
{
    // The report: a serial, the address it comes from and the model it
    // names. The listed devices are JRN4-000010 to JRN4-000090 at 127.0.0.10
    // to 127.0.0.90 (one every 10), and XYZ5-000050 at 127.0.0.55, which
    // the search hides; JRN4-000030 is chosen.
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("model_text");
    // Where the device then shows: after the device of this serial, or
    // first when empty; and the column whose text is longer than it was.
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("wider_column");
    QTest::addColumn<bool>("passes");

    const QString long_model = QStringLiteral("JRN-400-WITH-A-VERY-LONG-MODEL-NAME-INDEED");
    QTest::newRow("new device between two, longer model")
        << "JRN4-000045"
        << "127.0.0.45" << long_model << "JRN4-000040" << column_model << true;
    QTest::newRow("new device first") << "JRN4-000001"
                                      << "127.0.0.1"
                                      << "JRN-400"
                                      << "" << -1 << true;
    QTest::newRow("new device the search hides") << "XYZ5-000046"
                                                 << "127.0.0.46" << long_model << "" << -1 << false;
    // A merge: the newer report's address wins and moves the row.
    QTest::newRow("listed device moves to the end, longer address")
        << "JRN4-000020"
        << "127.200.200.200"
        << "JRN-400"
        << "JRN4-000090" << column_ipv4 << true;
    QTest::newRow("listed device moves to the front") << "JRN4-000080"
                                                      << "127.0.0.2"
                                                      << "JRN-400"
                                                      << "" << -1 << true;
    QTest::newRow("chosen device moves to the end, longer address")
        << "JRN4-000030"
        << "127.200.200.200"
        << "JRN-400"
        << "JRN4-000090" << column_ipv4 << true;
    QTest::newRow("hidden device moves") << "XYZ5-000050"
                                         << "127.0.0.1"
                                         << "JRN-400"
                                         << "" << -1 << false;
}

void TestMainWindowTable::changed_device_lands_sorted_filtered_and_fitted()
{
    QFETCH(QString, serial);
    QFETCH(QString, ip);
    QFETCH(QString, model_text);
    QFETCH(QString, after);
    QFETCH(int, wider_column);
    QFETCH(bool, passes);

    for (int i = 10; i <= 90; i += 10)
        QVERIFY(model()->add_camera(
            reported(QStringLiteral("JRN4-%1").arg(i, 6, 10, QLatin1Char('0')).toStdString(),
                     "127.0.0." + std::to_string(i))));
    QVERIFY(model()->add_camera(reported("XYZ5-000050", "127.0.0.55")));
    QTRY_VERIFY(pass_done());

    // Sorted by address, the search in force, a row chosen.
    camlist()->horizontalHeader()->setSortIndicator(column_ipv4, Qt::AscendingOrder);
    window_->on_header_clicked(column_ipv4);
    window_->findChild<QLineEdit *>(QStringLiteral("txt_search"))->setText(QStringLiteral("jrn4"));
    const QString chosen = QStringLiteral("JRN4-000030");
    const QRect cell = camlist()->visualRect(proxy()->index(row_of(chosen), 1));
    QTest::mouseClick(camlist()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QCOMPARE(window_->selected_row_key(), chosen);
    QCOMPARE(window_->selected_key, chosen);

    QTRY_VERIFY2(unfitted_column().isEmpty(), qPrintable(unfitted_column()));
    QHeaderView *header = camlist()->horizontalHeader();
    QVector<int> widths;
    for (int col = 0; col < proxy()->columnCount(); ++col)
        widths << header->sectionSize(col);
    const int rows_before = proxy()->rowCount();
    const bool is_new = model()->find_camera(serial) == nullptr;

    QCOMPARE(model()->add_camera(
                 reported(serial.toStdString(), ip.toStdString(), model_text.toStdString())),
             is_new);
    QTRY_VERIFY(pass_done());

    // In its sorted place, or hidden by the search.
    QStringList expected = shown();
    expected.removeAll(serial);
    if (passes)
        expected.insert(after.isEmpty() ? 0 : expected.indexOf(after) + 1, serial);
    QCOMPARE(shown(), expected);
    QCOMPARE(proxy()->rowCount(), rows_before + (is_new && passes ? 1 : 0));
    quint32 last = 0;
    for (int r = 0; r < proxy()->rowCount(); ++r) {
        const QString text = proxy()->index(r, column_ipv4).data().toString();
        const quint32 address = QHostAddress(text).toIPv4Address();
        QVERIFY2(address > last, qPrintable(text));
        last = address;
        QVERIFY2(proxy()->index(r, 1).data().toString().startsWith(QLatin1String("JRN4-")),
                 qPrintable(proxy()->index(r, 1).data().toString()));
    }

    // Every column holds its texts; the one with a longer text is wider.
    QTRY_VERIFY2(unfitted_column().isEmpty(), qPrintable(unfitted_column()));
    if (wider_column >= 0)
        QVERIFY2(header->sectionSize(wider_column) > widths[wider_column],
                 qPrintable(QStringLiteral("column %1 stayed %2 pixels wide")
                                .arg(wider_column)
                                .arg(widths[wider_column])));

    // The chosen row is still chosen, on its device.
    QCOMPARE(window_->selected_key, chosen);
    QCOMPARE(window_->selected_row_key(), chosen);
    QCOMPARE(camlist()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(camlist()->currentIndex().row(), row_of(chosen));
}

QTEST_MAIN(TestMainWindowTable)
#include "test_main_window_table.moc"
