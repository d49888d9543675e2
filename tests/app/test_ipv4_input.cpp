/*
 * Drives the four-field IPv4 address widget the way a user would. Each test gets a fresh widget,
 * shown and active, with focus in the first field. Keys go to whichever widget has the focus, and
 * events are processed between keys, so focus moves take effect before the next key arrives. The
 * tests cover how setText splits and clamps an address, the rules for typing digits, dots, zeros
 * and values above 255, Backspace and arrow keys crossing field edges, and enabling. The fields
 * are indexed in the order findChildren returns them, which the tests treat as left to right.
 */
#include "app/ipv4_input.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

class TestIPv4Input : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void new_widget_is_empty_with_three_dots();
    void setText_fills_fields_data();
    void setText_fills_fields();
    void setText_emits_nothing();
    void typing_address_fills_fields_data();
    void typing_address_fills_fields();
    void complete_octet_moves_on_with_text_selected();
    void zero_in_empty_field_is_whole_octet();
    void zero_after_digit_stays();
    void value_above_255_refused();
    void dot_in_last_field_does_nothing();
    void dot_after_short_octet_moves_on();
    void backspace_crosses_fields();
    void left_and_right_at_edges();
    void retyping_over_selected_octets();
    void setEnabled_switches_fields_and_dots();

  private:
    void type(const QString &keys);
    void press(Qt::Key key);
    QLineEdit *field(int i) const { return fields_.at(i); }
    QWidget *focused() const { return QApplication::focusWidget(); }
    QStringList field_texts() const;

    // Owned here: created in init and deleted in cleanup, so no state carries over between tests.
    IPv4Input *input_ = nullptr;
    // Refilled in each init; the pointers are children of input_ and die with it.
    QList<QLineEdit *> fields_;
};

void TestIPv4Input::init()
{
    input_ = new IPv4Input;
    input_->show();
    // Without an active window the fields cannot take focus, and focused() would return something
    // other than field 0.
    input_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(input_));
    fields_ = input_->findChildren<QLineEdit *>();
    // Exactly four line edits; the dots between them are labels.
    QCOMPARE(fields_.size(), 4);
    field(0)->setFocus();
    // Polled, because the focus change may only arrive through events.
    QTRY_COMPARE(focused(), field(0));
}

void TestIPv4Input::cleanup()
{
    delete input_;
    input_ = nullptr;
}

// Like a user: each key goes to whatever has the focus, and the event loop
// runs between keys.
void TestIPv4Input::type(const QString &keys)
{
    for (QChar c : keys) {
        // Only Latin-1 keys can be typed this way, which is all these tests use.
        QTest::keyClick(focused(), c.toLatin1());
        // Lets a focus move caused by this key take effect, so the next key goes to the new field.
        QCoreApplication::processEvents();
    }
}

void TestIPv4Input::press(Qt::Key key)
{
    QTest::keyClick(focused(), key);
    QCoreApplication::processEvents();
}

QStringList TestIPv4Input::field_texts() const
{
    QStringList texts;
    for (const QLineEdit *f : fields_)
        texts << f->text();
    return texts;
}

void TestIPv4Input::new_widget_is_empty_with_three_dots()
{
    // An empty widget still joins its four empty fields with dots.
    QCOMPARE(input_->text(), QStringLiteral("..."));
    QVERIFY(input_->isEmpty());
    const QList<QLabel *> dots = input_->findChildren<QLabel *>();
    QCOMPARE(dots.size(), 3);
    for (const QLabel *dot : dots)
        QCOMPARE(dot->text(), QStringLiteral("."));
}

void TestIPv4Input::setText_fills_fields_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("empty");

    // The rows show the parsing rules: values over 255 clamp to 255, negative numbers and letters
    // become 0, leading zeros drop, blanks are trimmed, parts after the fourth are ignored, and
    // missing parts leave their fields empty. The widget counts as empty only when all four fields
    // are empty.
    QTest::newRow("full address") << "10.0.0.1" << QStringList{"10", "0", "0", "1"} << "10.0.0.1"
                                  << false;
    QTest::newRow("three parts") << "192.168.1" << QStringList{"192", "168", "1", ""}
                                 << "192.168.1." << false;
    QTest::newRow("capped, negative, letters, leading zeros")
        << "300.-1.abc.007" << QStringList{"255", "0", "0", "7"} << "255.0.0.7" << false;
    QTest::newRow("empty part, extra part")
        << "1..3.4.5" << QStringList{"1", "", "3", "4"} << "1..3.4" << false;
    QTest::newRow("empty text") << "" << QStringList{"", "", "", ""} << "..." << true;
    QTest::newRow("blanks around numbers")
        << " 12 . 7.8 .9" << QStringList{"12", "7", "8", "9"} << "12.7.8.9" << false;
    QTest::newRow("number too long for any integer")
        << "123456789012345678901234567890.1.2.3" << QStringList{"255", "1", "2", "3"}
        << "255.1.2.3" << false;
    QTest::newRow("only the third part")
        << "..5" << QStringList{"", "", "5", ""} << "..5." << false;
}

void TestIPv4Input::setText_fills_fields()
{
    QFETCH(QString, address);
    QFETCH(QStringList, fields);
    QFETCH(QString, text);
    QFETCH(bool, empty);

    // Filling every field first shows that setText overwrites all four, and clears those the new
    // address leaves empty.
    input_->setText(QStringLiteral("9.9.9.9"));
    input_->setText(address);
    QCOMPARE(field_texts(), fields);
    QCOMPARE(input_->text(), text);
    QCOMPARE(input_->isEmpty(), empty);
}

void TestIPv4Input::setText_emits_nothing()
{
    QSignalSpy spy(input_, &IPv4Input::signalTextChanged);
    input_->setText(QStringLiteral("192.168.0.1"));
    // Gives any queued signal the chance to arrive before the spy is read.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(focused(), field(0));
}

void TestIPv4Input::typing_address_fills_fields_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");

    QTest::newRow("dotted, three-digit octets") << "192.168.1.10"
                                                << "192.168.1.10";
    // Trace: 192 and 168 each fill a field and move on; 0 ends the third octet at once; the next 0
    // fills the last field; 1 would make 01 there and is refused.
    QTest::newRow("no dots needed after three digits") << "192168001"
                                                       << "192.168.0.0";
    QTest::newRow("zeros") << "10.0.0.1"
                           << "10.0.0.1";
    QTest::newRow("short octets") << "1.2.3.4"
                                  << "1.2.3.4";
    // A comma acts like a dot and moves to the next field.
    QTest::newRow("comma as separator") << "172,16,254,1"
                                        << "172.16.254.1";
    QTest::newRow("mask") << "255.255.255.0"
                          << "255.255.255.0";
    // Letters are dropped, so only the digits and dots take effect.
    QTest::newRow("letters refused") << "1a.b2.3c.4"
                                     << "1.2.3.4";
}

void TestIPv4Input::typing_address_fills_fields()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    type(keys);
    QCOMPARE(input_->text(), text);
}

void TestIPv4Input::complete_octet_moves_on_with_text_selected()
{
    // Puts text in the third field only, so the test can check what is selected on entering each
    // field.
    input_->setText(QStringLiteral("..77."));
    type(QStringLiteral("19"));
    QCOMPARE(focused(), field(0));
    type(QStringLiteral("2"));
    QCOMPARE(field(0)->text(), QStringLiteral("192"));
    QCOMPARE(focused(), field(1));
    // Field 1 is empty, so there is nothing to select.
    QVERIFY(!field(1)->hasSelectedText());

    type(QStringLiteral("168"));
    QCOMPARE(focused(), field(2));
    // Entering a field that holds text selects all of it.
    QCOMPARE(field(2)->selectedText(), QStringLiteral("77"));
    // The selected octet is replaced by what is typed next.
    type(QStringLiteral("5"));
    QCOMPARE(field(2)->text(), QStringLiteral("5"));

    // A complete last octet goes nowhere.
    press(Qt::Key_Right);
    type(QStringLiteral("254"));
    QCOMPARE(focused(), field(3));
    QCOMPARE(input_->text(), QStringLiteral("192.168.5.254"));
}

void TestIPv4Input::zero_in_empty_field_is_whole_octet()
{
    field(1)->setFocus();
    type(QStringLiteral("0"));
    QCOMPARE(field(1)->text(), QStringLiteral("0"));
    QCOMPARE(focused(), field(2));
    // A second zero cannot follow; going back and typing it changes nothing.
    press(Qt::Key_Left);
    QCOMPARE(focused(), field(1));
    type(QStringLiteral("0"));
    QCOMPARE(field(1)->text(), QStringLiteral("0"));
    QCOMPARE(focused(), field(2));
}

void TestIPv4Input::zero_after_digit_stays()
{
    type(QStringLiteral("10"));
    QCOMPARE(field(0)->text(), QStringLiteral("10"));
    QCOMPARE(focused(), field(0));
    type(QStringLiteral("0"));
    // 100 is complete at three digits, so focus moves on.
    QCOMPARE(field(0)->text(), QStringLiteral("100"));
    QCOMPARE(focused(), field(1));
}

void TestIPv4Input::value_above_255_refused()
{
    type(QStringLiteral("256"));
    // 256 is over 255, so the third digit is refused; the octet is not complete, so focus stays.
    QCOMPARE(field(0)->text(), QStringLiteral("25"));
    QCOMPARE(focused(), field(0));

    field(1)->setFocus();
    type(QStringLiteral("300"));
    QCOMPARE(field(1)->text(), QStringLiteral("30"));
    QCOMPARE(focused(), field(1));

    // A leading zero is refused too: a zero ends its octet at once.
    field(2)->setFocus();
    type(QStringLiteral("07"));
    // The zero fills field 2 and moves on, so the 7 lands in field 3.
    QCOMPARE(field(2)->text(), QStringLiteral("0"));
    QCOMPARE(field(3)->text(), QStringLiteral("7"));
}

void TestIPv4Input::dot_in_last_field_does_nothing()
{
    field(3)->setFocus();
    type(QStringLiteral("12.3"));
    // In the last field the dot is ignored, and 12 and 3 join into 123.
    QCOMPARE(field(3)->text(), QStringLiteral("123"));
    QCOMPARE(focused(), field(3));
    QCOMPARE(input_->text(), QStringLiteral("...123"));
}

void TestIPv4Input::dot_after_short_octet_moves_on()
{
    type(QStringLiteral("1."));
    QCOMPARE(focused(), field(1));
    QCOMPARE(field(0)->text(), QStringLiteral("1"));
    // A dot in the middle of a field moves on without touching its text.
    input_->setText(QStringLiteral("1.234.5.6"));
    field(1)->setFocus();
    field(1)->setCursorPosition(1);
    type(QStringLiteral("."));
    QCOMPARE(field(1)->text(), QStringLiteral("234"));
    QCOMPARE(focused(), field(2));
    // As with a complete octet, the next field's text ends up selected.
    QCOMPARE(field(2)->selectedText(), QStringLiteral("5"));
}

void TestIPv4Input::backspace_crosses_fields()
{
    type(QStringLiteral("192.16"));
    QCOMPARE(focused(), field(1));
    press(Qt::Key_Backspace);
    press(Qt::Key_Backspace);
    QCOMPARE(field(1)->text(), QString());
    QCOMPARE(focused(), field(1));
    // Backspace in the empty field goes back, behind the last digit.
    press(Qt::Key_Backspace);
    QCOMPARE(focused(), field(0));
    // The cursor sits after 192's last digit with nothing selected, so the next Backspace deletes
    // only the 2.
    QCOMPARE(field(0)->cursorPosition(), 3);
    QVERIFY(!field(0)->hasSelectedText());
    QCOMPARE(field(0)->text(), QStringLiteral("192"));
    press(Qt::Key_Backspace);
    QCOMPARE(field(0)->text(), QStringLiteral("19"));

    // At position 0 of a field with text it goes back without deleting.
    input_->setText(QStringLiteral("1.2.3.4"));
    field(2)->setFocus();
    field(2)->setCursorPosition(0);
    press(Qt::Key_Backspace);
    QCOMPARE(focused(), field(1));
    QCOMPARE(input_->text(), QStringLiteral("1.2.3.4"));

    // Nothing before field 0.
    field(0)->setFocus();
    field(0)->setCursorPosition(0);
    press(Qt::Key_Backspace);
    QCOMPARE(focused(), field(0));
    QCOMPARE(input_->text(), QStringLiteral("1.2.3.4"));
}

void TestIPv4Input::left_and_right_at_edges()
{
    input_->setText(QStringLiteral("10.20.30.40"));
    field(2)->setFocus();
    field(2)->setCursorPosition(1);
    // The first Left only moves the cursor to position 0; the second crosses into field 1 and puts
    // the cursor at the end of 20.
    press(Qt::Key_Left);
    QCOMPARE(focused(), field(2));
    press(Qt::Key_Left);
    QCOMPARE(focused(), field(1));
    QCOMPARE(field(1)->cursorPosition(), 2);

    press(Qt::Key_Right);
    QCOMPARE(focused(), field(2));
    // Crossing to the right selects the next field's text, whereas Left and Backspace place the
    // cursor at the end.
    QCOMPARE(field(2)->selectedText(), QStringLiteral("30"));

    field(0)->setFocus();
    field(0)->setCursorPosition(0);
    press(Qt::Key_Left);
    QCOMPARE(focused(), field(0));

    field(3)->setFocus();
    field(3)->setCursorPosition(2);
    press(Qt::Key_Right);
    QCOMPARE(focused(), field(3));
    QCOMPARE(input_->text(), QStringLiteral("10.20.30.40"));

    // Right in an empty field moves on at once.
    input_->setText(QStringLiteral(".5.."));
    field(0)->setFocus();
    press(Qt::Key_Right);
    QCOMPARE(focused(), field(1));
}

void TestIPv4Input::retyping_over_selected_octets()
{
    input_->setText(QStringLiteral("10.20.30.40"));
    field(0)->setFocus();
    // Selecting all makes the first key replace 10; each later field is entered with its text
    // selected, so typing overwrites all four.
    field(0)->selectAll();
    type(QStringLiteral("192.168.1.1"));
    QCOMPARE(input_->text(), QStringLiteral("192.168.1.1"));
}

void TestIPv4Input::setEnabled_switches_fields_and_dots()
{
    const QList<QLabel *> dots = input_->findChildren<QLabel *>();
    input_->setEnabled(false);
    for (const QLineEdit *f : fields_)
        QVERIFY(!f->isEnabled());
    for (const QLabel *dot : dots) {
        QVERIFY(!dot->isEnabled());
        // A disabled dot gets a grey background and an enabled one gets white, set through its
        // style sheet.
        QCOMPARE(dot->styleSheet(), QStringLiteral("background: #f0f0f0"));
    }
    // The qualified call shows that the container itself stays enabled; only the fields and dots
    // are switched.
    QVERIFY(input_->QWidget::isEnabled());

    input_->setEnabled(true);
    for (const QLineEdit *f : fields_)
        QVERIFY(f->isEnabled());
    for (const QLabel *dot : dots) {
        QVERIFY(dot->isEnabled());
        QCOMPARE(dot->styleSheet(), QStringLiteral("background: white"));
    }
}

QTEST_MAIN(TestIPv4Input)
#include "test_ipv4_input.moc"
