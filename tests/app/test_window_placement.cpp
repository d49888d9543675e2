/*
 * Checks how the window's start geometry is chosen from the usable screen area, the saved settings
 * and the form's own size, and how the exit state is written back. place_window is driven by a
 * table of areas and saved values. store_window_state is checked on an app_settings object alone
 * and through a file on disk. The last test chains three loads and saves of one file, as three
 * program starts would. The tests that touch files point VANTRELL_KEY_FILE into a temporary folder
 * before any settings object is made, and unset it at the end.
 */
#include "app/window_placement.h"
#include "device/app_settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Needed so that saved_window can serve as a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(saved_window)

class TestWindowPlacement : public QObject
{
    Q_OBJECT

  private slots:
    void place_window_data();
    void place_window();
    void store_window_state_normal_exit_writes_geometry();
    void store_window_state_maximised_exit_keeps_geometry_read_at_start();
    void saved_geometry_survives_a_restart();
};

namespace
{

// The form's own size; the rows expect it only for small areas, while large areas fall back to
// 1280x700.
const QSize form_size(964, 583);

// Builds a saved_window as the settings would hold it; -1 in every field is what a first start
// loads, and fullscreen defaults to 0.
saved_window saved(int x, int y, int w, int h, int fullscreen = 0)
{
    saved_window s;
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.fullscreen = fullscreen;
    return s;
}

} // namespace

void TestWindowPlacement::place_window_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<saved_window>("saved");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("maximised");

    // With this area the default 1280x700 centres at (1920-1280)/2 = 320 and (1040-700)/2 = 170,
    // which gives `centred`.
    const QRect hd(0, 0, 1920, 1040);
    const QRect centred(320, 170, 1280, 700);

    QTest::newRow("first start, nothing saved") << hd << saved(-1, -1, -1, -1) << centred << false;
    QTest::newRow("fullscreen without saved geometry")
        << hd << saved(-1, -1, -1, -1, 1) << centred << true;
    QTest::newRow("saved geometry used")
        << hd << saved(100, 100, 1000, 600) << QRect(100, 100, 1000, 600) << false;
    QTest::newRow("saved geometry used, maximised by the flag")
        << hd << saved(100, 100, 1000, 600, 1) << QRect(100, 100, 1000, 600) << true;
    // Saved geometry is taken while its size is positive and no larger than the area: heights 900
    // and 1040 fit in 1040 but 1100 does not; width 1920 fits but 1921 does not.
    QTest::newRow("height 900 fits")
        << hd << saved(100, 100, 1000, 900) << QRect(100, 100, 1000, 900) << false;
    QTest::newRow("height 1100 too high") << hd << saved(100, 100, 1000, 1100) << centred << false;
    QTest::newRow("height equal to the area")
        << hd << saved(0, 0, 1000, 1040) << QRect(0, 0, 1000, 1040) << false;
    QTest::newRow("width equal to the area")
        << hd << saved(0, 0, 1920, 600) << QRect(0, 0, 1920, 600) << false;
    QTest::newRow("width one more than the area")
        << hd << saved(0, 0, 1921, 600) << centred << false;
    // Only the top-left corner must lie in the area: 1900 + 1000 runs past 1920 and is still kept,
    // while a corner at x 1920 or y 1040 (one past the last column or row) or at x -10 falls back
    // to the centred default.
    QTest::newRow("left 1900 reaches past the right edge")
        << hd << saved(1900, 100, 1000, 600) << QRect(1900, 100, 1000, 600) << false;
    QTest::newRow("corner on the last column")
        << hd << saved(1919, 1039, 500, 300) << QRect(1919, 1039, 500, 300) << false;
    QTest::newRow("corner just right of the area")
        << hd << saved(1920, 100, 500, 300) << centred << false;
    QTest::newRow("corner just below the area")
        << hd << saved(100, 1040, 500, 300) << centred << false;
    QTest::newRow("corner left of the area") << hd << saved(-10, 100, 500, 300) << centred << false;
    // A size of zero or below falls back too, wherever the corner is.
    QTest::newRow("zero width") << hd << saved(100, 100, 0, 600) << centred << false;
    QTest::newRow("negative height") << hd << saved(100, 100, 1000, -5) << centred << false;

    // A task bar at the top moves the area down; a second monitor moves it right.
    QTest::newRow("area below a task bar")
        << QRect(0, 40, 1920, 1000) << saved(-1, -1, -1, -1) << QRect(320, 190, 1280, 700) << false;
    // y 10 lies above the area's top at 40, so the corner counts as outside even though it is on
    // the screen.
    QTest::newRow("corner above the shifted area")
        << QRect(0, 40, 1920, 1000) << saved(100, 10, 1000, 600) << QRect(320, 190, 1280, 700)
        << false;
    // The centred default is offset by the area's own corner: 1920 + 320 = 2240, with y 170 as
    // before.
    QTest::newRow("area on a second monitor")
        << QRect(1920, 0, 1920, 1040) << saved(100, 100, 1000, 600) << QRect(2240, 170, 1280, 700)
        << false;

    // 1280x768 is the smallest area still treated as large: x (1280-1280)/2 = 0, y (768-700)/2 =
    // 34, not maximised.
    QTest::newRow("smallest large area")
        << QRect(0, 0, 1280, 768) << saved(-1, -1, -1, -1) << QRect(0, 34, 1280, 700) << false;

    // Small areas: the form's own size, centred, always maximised.
    const QRect small(0, 0, 1366, 728);
    // Integer halves: 1366 / 2 - 964 / 2 = 201, 728 / 2 - 583 / 2 = 73.
    const QRect form_centred(201, 73, 964, 583);
    QTest::newRow("small area, fullscreen 0")
        << small << saved(-1, -1, -1, -1) << form_centred << true;
    QTest::newRow("small area, fullscreen 1")
        << small << saved(-1, -1, -1, -1, 1) << form_centred << true;
    QTest::newRow("small area ignores a fitting saved geometry")
        << small << saved(10, 10, 800, 500) << form_centred << true;
    // One column short of 1280 makes the area small: 1279/2 - 964/2 = 639 - 482 = 157 and 1024/2 -
    // 583/2 = 512 - 291 = 221, and the window is maximised.
    QTest::newRow("area one pixel too narrow")
        << QRect(0, 0, 1279, 1024) << saved(10, 10, 800, 500) << QRect(157, 221, 964, 583) << true;
}

void TestWindowPlacement::place_window()
{
    QFETCH(QRect, area);
    QFETCH(saved_window, saved);
    QFETCH(QRect, geometry);
    QFETCH(bool, maximised);

    // The global-scope qualifier calls the free function rather than this slot of the same name.
    const window_placement p = ::place_window(area, saved, form_size);
    QCOMPARE(p.geometry, geometry);
    QCOMPARE(p.maximised, maximised);
}

void TestWindowPlacement::store_window_state_normal_exit_writes_geometry()
{
    // A relative file name that is never saved; only the in-memory fields are checked.
    struct app_settings s(QStringLiteral("does-not-exist.ini"));
    s.fullscreen = 1;
    // A normal exit takes the window's geometry as given and clears the fullscreen flag set just
    // above.
    store_window_state(s, QRect(12, 34, 1000, 600), false);
    QCOMPARE(s.fullscreen, 0);
    QCOMPARE(s.x, 12);
    QCOMPARE(s.y, 34);
    QCOMPARE(s.w, 1000);
    QCOMPARE(s.h, 600);
}

void TestWindowPlacement::store_window_state_maximised_exit_keeps_geometry_read_at_start()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Keeps the pass-phrase file the save may need inside the temporary folder.
    qputenv("VANTRELL_KEY_FILE", QFile::encodeName(dir.filePath(QStringLiteral("key"))));
    const QString ini = dir.filePath(QStringLiteral("vantrell.ini"));
    {
        // The enclosing block destroys the writer, so its values are on disk before app_settings
        // reads the file.
        QSettings f(ini, QSettings::IniFormat);
        f.setValue(QStringLiteral("main/x"), 100);
        f.setValue(QStringLiteral("main/y"), 110);
        f.setValue(QStringLiteral("main/w"), 1000);
        f.setValue(QStringLiteral("main/h"), 600);
        f.setValue(QStringLiteral("main/fullscreen"), 0);
    }

    struct app_settings s(ini);
    // A maximised window reports the whole desktop as its geometry.
    store_window_state(s, QRect(0, 0, 1920, 1040), true);
    // Saving and then reading back through a fresh QSettings shows what a next start would load.
    s.save();

    QSettings f(ini, QSettings::IniFormat);
    // The flag is set, while x, y, w and h keep the values read at start rather than the desktop
    // rectangle passed in.
    QCOMPARE(f.value(QStringLiteral("main/fullscreen")).toInt(), 1);
    QCOMPARE(f.value(QStringLiteral("main/x")).toInt(), 100);
    QCOMPARE(f.value(QStringLiteral("main/y")).toInt(), 110);
    QCOMPARE(f.value(QStringLiteral("main/w")).toInt(), 1000);
    QCOMPARE(f.value(QStringLiteral("main/h")).toInt(), 600);
    qunsetenv("VANTRELL_KEY_FILE");
}

void TestWindowPlacement::saved_geometry_survives_a_restart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("VANTRELL_KEY_FILE", QFile::encodeName(dir.filePath(QStringLiteral("key"))));
    const QString ini = dir.filePath(QStringLiteral("vantrell.ini"));
    const QRect area(0, 0, 1920, 1040);

    {
        struct app_settings first(ini);
        // No file exists yet, so the loaded -1 values give the centred default.
        const window_placement p = ::place_window(area, saved_window_from(first), form_size);
        QCOMPARE(p.geometry, QRect(320, 170, 1280, 700));
        store_window_state(first, QRect(40, 50, 1100, 650), false);
        first.save();
    }
    {
        struct app_settings second(ini);
        const window_placement p = ::place_window(area, saved_window_from(second), form_size);
        // The second start reads the normal-exit geometry the first one wrote.
        QCOMPARE(p.geometry, QRect(40, 50, 1100, 650));
        QVERIFY(!p.maximised);
        // Exit maximised: the next start maximises over the same geometry.
        store_window_state(second, area, true);
        second.save();
    }
    struct app_settings third(ini);
    const window_placement p = ::place_window(area, saved_window_from(third), form_size);
    // After a maximised exit the stored geometry is still the one from the first run, now with the
    // maximised flag.
    QCOMPARE(p.geometry, QRect(40, 50, 1100, 650));
    QVERIFY(p.maximised);
    qunsetenv("VANTRELL_KEY_FILE");
}

// Runs without a GUI application object; none of these tests needs a screen.
QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "test_window_placement.moc"
