#pragma once
// A client of an X display, for the tests that run the programs as a user
// starts them: finds a program's shown top-level window and asks it to close
// the way a window manager's close button does (WM_DELETE_WINDOW). Kept free
// of Qt: Xlib's macros collide with Qt's names.

#include <string>

namespace x_session
{

// True when the display (":7") takes connections.
bool reachable(const std::string &display);

// The title of the viewable top-level window of process `pid` that accepts
// WM_DELETE_WINDOW; empty when there is none (yet).
std::string window_title(const std::string &display, long pid);

// Sends WM_DELETE_WINDOW to that window; false when there is none.
bool request_close(const std::string &display, long pid);

} // namespace x_session
