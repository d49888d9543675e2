#pragma once
// Every modal message box of the configurator goes through here, so that tests
// can answer it without timing tricks. GUI thread only.
//
// A box has a title, an icon, a text and either buttons added with a text and
// a role, or standard buttons. The text is informative text under an empty
// main text, unless `informative` is false: then it is the main text, as in
// QMessageBox's ready-made boxes. show() runs it
// modally and answers the index of the pressed button in the order the
// buttons were added (0 for the first); for standard buttons it answers the
// QMessageBox::StandardButton pressed. Escape and the close button act as the
// single button of a one-button box and as the no-role button of a two-button
// box.

#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>

#include <functional>

class QWidget;

struct message_box {
    QWidget *parent = nullptr;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    bool informative = true;
    QList<QPair<QString, QMessageBox::ButtonRole>> buttons;
    QMessageBox::StandardButtons standard = QMessageBox::NoButton;

    int show() const;

    // show()'s answers for a question box: a yes-role button, then a no-role
    // one (which Escape and the close button also answer).
    enum answer : int { answer_yes = 0, answer_no = 1 };

    // Tests: answer boxes with `responder` instead of a modal loop. Before it
    // answers, pending events are delivered, as a real box's own event loop
    // would deliver them. An empty function restores real boxes.
    using responder = std::function<int(const message_box &)>;
    static void set_responder(responder r);
};
