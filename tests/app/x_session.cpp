/*
 * Talks to an X server through Xlib to find a test program's window by process id, and to close it
 * the way a window manager would. Each public call opens its own connection, which display_ptr
 * closes on return, so nothing is kept between calls. find walks the root's children and checks
 * each one with pid_of and takes_delete. window_title or request_close then act on the first
 * match. A display that cannot be opened, or a process with no such window, gives an empty title
 * or false.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{

struct display_closer {
    // unique_ptr does not call its deleter for a null pointer, so a failed XOpenDisplay needs no
    // extra check.
    void operator()(Display *d) const { XCloseDisplay(d); }
};
using display_ptr = std::unique_ptr<Display, display_closer>;

display_ptr open(const std::string &name)
{
    return display_ptr(XOpenDisplay(name.c_str()));
}

// Reads _NET_WM_PID as a single 32-bit CARDINAL and gives -1 when the property is missing or of
// another type or size. Xlib returns format-32 data as C longs, which is why the value is read as
// unsigned long.
long pid_of(Display *d, Window w)
{
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && items == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

bool takes_delete(Display *d, Window w)
{
    const Atom delete_atom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom *protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(d, w, &protocols, &count)) {
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == delete_atom;
        XFree(protocols);
    }
    return found;
}

std::string title_of(Display *d, Window w)
{
    const Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    // Asks for up to 1024 32-bit units of UTF-8 text and copies exactly `items` bytes of it.
    if (XGetWindowProperty(d, w, name_atom, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<char *>(data), items);
    if (data)
        XFree(data);
    return title;
}

// Without a window manager the top-level windows are children of the root.
Window find(Display *d, long pid)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return 0;
    // Stops at the first child that is viewable, carries the pid and accepts WM_DELETE_WINDOW, so
    // unmapped or helper windows of the same process are passed over.
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            pid_of(d, children[i]) == pid && takes_delete(d, children[i]))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

namespace x_session
{

bool reachable(const std::string &display)
{
    return open(display) != nullptr;
}

std::string window_title(const std::string &display, long pid)
{
    const display_ptr d = open(display);
    if (!d)
        return std::string();
    const Window w = find(d.get(), pid);
    return w ? title_of(d.get(), w) : std::string();
}

bool request_close(const std::string &display, long pid)
{
    const display_ptr d = open(display);
    if (!d)
        return false;
    const Window w = find(d.get(), pid);
    if (!w)
        return false;
    // The same ClientMessage a window manager sends for its close button: WM_PROTOCOLS, with
    // WM_DELETE_WINDOW in the first data word.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d.get(), w, False, NoEventMask, &event) != 0;
    // Pushes the queued event to the server before the connection is closed.
    XFlush(d.get());
    return sent;
}

} // namespace x_session
