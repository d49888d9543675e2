#pragma once
// The test seam every modal dialog of the program offers: a function called
// with the dialog once it is shown, from inside its modal event loop, so that
// a test can press its buttons or send it keys. GUI thread only.
//
// A dialog keeps `using show_hook = show_hook_seam<Dlg>::hook`, forwards its
// set_show_hook() to set() and calls shown(this) from its showEvent().

#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <utility>

template <typename Dialog> class show_hook_seam final
{
  public:
    using hook = std::function<void(Dialog &)>;

    // An empty function turns the hook off.
    static void set(hook h) { current() = std::move(h); }

    // Queued, so that the hook runs inside the modal loop: a dialog ended
    // while it is still being shown would leave exec() waiting for ever. A
    // dialog destroyed or hidden before the call is left alone.
    static void shown(Dialog *dialog)
    {
        if (!current())
            return;
        QPointer<Dialog> self(dialog);
        QMetaObject::invokeMethod(
            dialog,
            [self] {
                if (self && self->isVisible() && current())
                    current()(*self);
            },
            Qt::QueuedConnection);
    }

  private:
    static hook &current()
    {
        static hook h;
        return h;
    }
};
