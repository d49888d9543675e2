#pragma once
// Frame handling shared by the dialogs. GUI thread only.

#include <QWidget>

// Leaves the window its title but no buttons and no system menu. Without
// CustomizeWindowHint Qt puts the system menu (and so a close button) back.
inline void remove_title_buttons(QWidget *w)
{
    w->setWindowFlags((w->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                      ~(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint |
                        Qt::WindowCloseButtonHint));
}

// Puts the dialog's centre on its parent's centre (no parent: left alone).
inline void centre_over_parent(QWidget *w, const QWidget *parent)
{
    if (parent)
        w->move(parent->geometry().center() - w->rect().center());
}
