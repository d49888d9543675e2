#pragma once
// Title-bar handling shared by the progress-style dialogs. GUI thread only.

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
