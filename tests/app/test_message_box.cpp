// The message-box seam: a real box answers with the index of the pressed
// button, Escape picks the single or the no-role button, and a responder
// answers instead of a modal loop after pending events are delivered.

#include "app/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QtTest>

// Each test presses a key or button from a zero-delay timer, because show() runs a modal loop and
// returns only once the box is answered.
class TestMessageBox : public QObject {
    Q_OBJECT

    // Presses a key or a button of the box that is shown next.
    static void answer_next(std::function<void(QMessageBox *)> act)
    {
        // A zero-delay singleShot fires once an event loop runs, and show()'s modal loop is that
        // loop; the box is then found among the visible top-level widgets.
        QTimer::singleShot(0, [act] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    act(box);
                    return;
                }
            // QFAIL returns from this lambda, not from the test function.
            QFAIL("no message box shown");
        });
    }

private slots:
    // Resets the responder after each test so it cannot answer a later test's box.
    void cleanup() { message_box::set_responder({}); }

    void real_box_answers_index_of_button()
    {
        message_box b;
        b.title = "Сброс настроек";
        b.text = "продолжить?";
        b.buttons = {{"Да", QMessageBox::YesRole}, {"Отмена", QMessageBox::NoRole}};
        answer_next([](QMessageBox *box) {
            QCOMPARE(box->windowTitle(), QString("Сброс настроек"));
            QCOMPARE(box->informativeText(), QString("продолжить?"));
            // Here b.text goes to the informative text and the main text stays empty; the
            // standard-buttons test shows the other placement, with informative set to false.
            QCOMPARE(box->text(), QString());
            QCOMPARE(box->buttons().size(), 2);
            for (QAbstractButton *button : box->buttons())
                if (button->text() == "Отмена")
                    button->click();
        });
        // "Отмена" is the second entry of buttons, so pressing it gives index 1.
        QCOMPARE(b.show(), 1);
    }

    void escape_picks_no_role_or_single_button_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        QTest::newRow("single button") << 1 << 0;
        // With a Yes-role then a No-role button, Escape picks index 1; with one button, it picks
        // index 0.
        QTest::newRow("no role second") << 2 << 1;
    }

    void escape_picks_no_role_or_single_button()
    {
        QFETCH(int, count);
        QFETCH(int, expected);
        message_box b;
        b.title = "Ошибка";
        b.buttons = {{"Да", QMessageBox::YesRole}};
        if (count == 2)
            b.buttons.append({"Отмена", QMessageBox::NoRole});
        answer_next([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
        QCOMPARE(b.show(), expected);
    }

    void standard_buttons_answer_the_button()
    {
        message_box b;
        b.title = "Поиск";
        b.icon = QMessageBox::Information;
        b.text = "камер не найдено";
        b.informative = false;
        b.standard = QMessageBox::Ok;
        QString text;
        QString informative;
        answer_next([&](QMessageBox *box) {
            text = box->text();
            informative = box->informativeText();
            box->button(QMessageBox::Ok)->click();
        });
        // With a standard button set, show() answers that QMessageBox::StandardButton value rather
        // than a list index.
        QCOMPARE(b.show(), int(QMessageBox::Ok));
        QCOMPARE(text, QString("камер не найдено"));
        QCOMPARE(informative, QString());
    }

    void responder_answers_after_pending_events()
    {
        bool delivered = false;
        // This is queued before show(), so the responder sees true only if pending events are
        // delivered first; -1 would mean it ran too early.
        QTimer::singleShot(0, [&delivered] { delivered = true; });
        QString seen;
        message_box::set_responder([&](const message_box &b) {
            seen = b.title;
            return delivered ? 1 : -1;
        });
        message_box b;
        b.title = "Форматирование SD-карты";
        QCOMPARE(b.show(), 1);
        QCOMPARE(seen, QString("Форматирование SD-карты"));
    }
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
