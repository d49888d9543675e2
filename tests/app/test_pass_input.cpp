/*
 * Tests PassInput as a password field with an eye button beside it. Each test gets a fresh, shown
 * and active widget with focus on its QLineEdit, so simulated keys land in the field. Holding the
 * eye switches the field to normal echo and the icon from eye1 to eye2, and releasing it switches
 * both back. Text is capped at 20 characters whether typed or set, and Return or keypad Enter each
 * emit returnPressed once.
 */
#include "app/pass_input.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

class TestPassInput : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void icons_are_resources_of_100_by_73();
    void new_widget_is_empty_hidden_with_closed_eye();
    void eye_held_shows_password_released_hides_it();
    void typing_stops_at_20_characters();
    void setText_keeps_first_20_characters_data();
    void setText_keeps_first_20_characters();
    void enter_emits_returnPressed_once_data();
    void enter_emits_returnPressed_once();

  private:
    QImage eye_shown() const;

    // Builds what the field shows for n hidden characters from the style's own password character,
    // so the check holds whatever mask glyph the platform uses.
    QString masked(int n) const
    {
        const QChar c(
            field_->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field_));
        return QString(n, c);
    }

    PassInput *input_ = nullptr;
    QLineEdit *field_ = nullptr;
    QPushButton *eye_ = nullptr;
};

namespace
{

QImage resource_image(const char *path)
{
    return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

void TestPassInput::init()
{
    input_ = new PassInput;
    input_->show();
    input_->activateWindow();
    // Key clicks reach the field only through focus, which an inactive window may not give.
    QVERIFY(QTest::qWaitForWindowActive(input_));
    // findChild returns the first matching child, so these lookups take the widget's single line
    // edit and single button.
    field_ = input_->findChild<QLineEdit *>();
    eye_ = input_->findChild<QPushButton *>();
    QVERIFY(field_);
    QVERIFY(eye_);
    field_->setFocus();
}

void TestPassInput::cleanup()
{
    delete input_;
    input_ = nullptr;
}

QImage TestPassInput::eye_shown() const
{
    // Renders the current icon at the 100 by 73 resource size in ARGB32, the format resource_image
    // also gives, so the two compare pixel for pixel.
    return eye_->icon().pixmap(QSize(100, 73)).toImage().convertToFormat(QImage::Format_ARGB32);
}

void TestPassInput::icons_are_resources_of_100_by_73()
{
    for (const char *path : {":/passinput/eye1.png", ":/passinput/eye2.png"}) {
        const QImage image = resource_image(path);
        QVERIFY2(!image.isNull(), path);
        QCOMPARE(image.size(), QSize(100, 73));
        QVERIFY(image.hasAlphaChannel());
        // Black lines on a transparent ground.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // Counts pixels with alpha above 128; more than 200 of them rules out an image that is
        // almost all transparent.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 128)
                    ++dark;
        QVERIFY(dark > 200);
    }
    // The two eyes must differ, or the icon checks could not tell shown from hidden.
    QVERIFY(resource_image(":/passinput/eye1.png") != resource_image(":/passinput/eye2.png"));
}

void TestPassInput::new_widget_is_empty_hidden_with_closed_eye()
{
    QCOMPARE(input_->text(), QString());
    QCOMPARE(field_->echoMode(), QLineEdit::Password);
    QCOMPARE(eye_shown(), resource_image(":/passinput/eye1.png"));
    QVERIFY(eye_->isFlat());
}

void TestPassInput::eye_held_shows_password_released_hides_it()
{
    QTest::keyClicks(field_, "s3cret");
    QCOMPARE(field_->echoMode(), QLineEdit::Password);
    QCOMPARE(field_->displayText(), masked(6));

    QTest::mousePress(eye_, Qt::LeftButton);
    QCOMPARE(field_->echoMode(), QLineEdit::Normal);
    QCOMPARE(field_->displayText(), QStringLiteral("s3cret"));
    QCOMPARE(eye_shown(), resource_image(":/passinput/eye2.png"));

    QTest::mouseRelease(eye_, Qt::LeftButton);
    QCOMPARE(field_->echoMode(), QLineEdit::Password);
    QCOMPARE(field_->displayText(), masked(6));
    QCOMPARE(eye_shown(), resource_image(":/passinput/eye1.png"));
    // Showing and hiding the password changes only the echo mode, never the stored text.
    QCOMPARE(input_->text(), QStringLiteral("s3cret"));
}

void TestPassInput::typing_stops_at_20_characters()
{
    // Twenty-five letters are typed; input stops after t, the twentieth.
    QTest::keyClicks(field_, "abcdefghijklmnopqrstuvwxy");
    QCOMPARE(input_->text(), QStringLiteral("abcdefghijklmnopqrst"));
}

void TestPassInput::setText_keeps_first_20_characters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::newRow("25 characters") << "ABCDEFGHIJKLMNOPQRSTUVWXY"
                                   << "ABCDEFGHIJKLMNOPQRST";
    QTest::newRow("exactly 20") << "12345678901234567890"
                                << "12345678901234567890";
    QTest::newRow("short") << "admin"
                           << "admin";
    QTest::newRow("empty") << ""
                           << "";
    // The cap counts characters, not bytes: this six-letter word takes twelve bytes in UTF-8 and
    // is kept whole.
    QTest::newRow("Cyrillic") << QStringLiteral("пароль") << QStringLiteral("пароль");
}

void TestPassInput::setText_keeps_first_20_characters()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    input_->setText(text);
    QCOMPARE(input_->text(), stored);
}

void TestPassInput::enter_emits_returnPressed_once_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void TestPassInput::enter_emits_returnPressed_once()
{
    QFETCH(int, key);
    QSignalSpy spy(input_, &PassInput::returnPressed);
    QTest::keyClicks(field_, "pw");
    // Ordinary keys emit nothing; only the Enter key below does, and only once.
    QCOMPARE(spy.count(), 0);
    QTest::keyClick(field_, Qt::Key(key));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(input_->text(), QStringLiteral("pw"));
}

QTEST_MAIN(TestPassInput)
#include "test_pass_input.moc"
