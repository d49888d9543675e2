/*
 * Runs a message box either through the test responder or as a real modal QMessageBox. It then
 * maps the pressed button back to its index among the added buttons.
 */
#include "app/message_box.h"

#include <QCoreApplication>
#include <QPushButton>

namespace {
message_box::responder &current_responder()
{
    // A function-local static exists on first use, whatever the order of static initialisation,
    // and stays empty until set_responder() fills it.
    static message_box::responder r;
    return r;
}
} // namespace

void message_box::set_responder(responder r)
{
    current_responder() = std::move(r);
}

int message_box::show() const
{
    if (current_responder()) {
        QCoreApplication::processEvents();
        return current_responder()(*this);
    }

    QMessageBox box(icon, title, informative ? QString() : text, standard, parent);
    if (informative)
        box.setInformativeText(text);
    QList<QAbstractButton *> added;
    for (const auto &b : buttons)
        added.append(box.addButton(b.first, b.second));
    // With one added button, Escape presses that button; otherwise the last NoRole button in the
    // list becomes the escape button.
    if (added.size() == 1) {
        box.setEscapeButton(added.first());
    } else {
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i].second == QMessageBox::NoRole)
                box.setEscapeButton(added[i]);
    }
    const int standard_answer = box.exec();
    if (added.isEmpty())
        return standard_answer;
    return added.indexOf(box.clickedButton());
}
