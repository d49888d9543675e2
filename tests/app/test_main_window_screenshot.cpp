// Renders the main window offscreen into a PNG. Set VANTRELL_SCREENSHOT_DIR
// to keep the picture (main_window.png); otherwise it goes to a temporary
// directory and only the checks run.

#include "app/main_window.h"
#include "device/app_settings.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

class TestMainWindowScreenshot : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void grab_shows_Russian_texts();

  private:
    QTemporaryDir dir_;
};

namespace
{

// Pixels clearly darker than the window's background.
int dark_pixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                ++n;
    return n;
}

} // namespace

void TestMainWindowScreenshot::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    app_settings.SSDP = 0;
    app_settings.SADP = 0;
    app_settings.AgentMirvo = 0;

    // Without a font the offscreen platform draws no text and says nothing.
    QVERIFY2(QFontDatabase().families().contains(QStringLiteral("DejaVu Sans")),
             "DejaVu Sans is missing (package fonts-dejavu-core)");
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
}

void TestMainWindowScreenshot::grab_shows_Russian_texts()
{
    app_settings.password = QStringLiteral("secret");
    MainWindow window;
    window.setWindowTitle(QStringLiteral("Конфигуратор IP-ЙОРН и камер v1.0.21"));
    window.resize(1280, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.screen_log(0, "CAM-100042 Неверный пароль пользователя");
    window.screen_log(1, "CAM-100042 Получение сетевых настроек Успешно");
    window.screen_log(1, "CAM-100042 Получение сетевых настроек Успешно");
    window.screen_log(2, "Запущен поиск по протоколу AgentMirvo с интервалом 30 сек.");

    // A label with Cyrillic text really has ink in it.
    QLabel *label = window.findChild<QLabel *>("label_10");
    QVERIFY(label);
    QVERIFY(dark_pixels(label->grab().toImage()) > 20);

    const QPixmap shot = window.grab();
    QCOMPARE(shot.size(), QSize(1280, 700));

    QString out = qEnvironmentVariable("VANTRELL_SCREENSHOT_DIR");
    if (out.isEmpty())
        out = dir_.path();
    QVERIFY(QDir().mkpath(out));
    const QString file = QDir(out).filePath(QStringLiteral("main_window.png"));
    QVERIFY(shot.save(file, "PNG"));
    const QImage back(file);
    QCOMPARE(back.size(), QSize(1280, 700));
    qInfo("screenshot: %s", qPrintable(file));
    window.close();
}

QTEST_MAIN(TestMainWindowScreenshot)
#include "test_main_window_screenshot.moc"
