#pragma once
// The stand-in SADP library's own records (its call counts, the arguments of
// each entry point's last call, the calls that overlapped), reached through a
// second reference to the library the code under test loads: the system
// gives both the same loaded copy.

#include "platform/dynamic_library.h"

#include <QByteArray>

#include <string>

class sadp_standin_control
{
  public:
    sadp_standin_control() = default;
    sadp_standin_control(const sadp_standin_control &) = delete;
    sadp_standin_control &operator=(const sadp_standin_control &) = delete;
    ~sadp_standin_control() { close(); }

    // Loads the stand-in at `file` and finds its record functions; false
    // (platform::library_last_error_text() says why) when one is missing.
    bool open(const std::string &file);
    // Lets go of the library; the code under test keeps its own reference.
    void close();

    // Calls of the entry point `name` since the last reset; of all with null.
    int calls(const char *name) const { return calls_(name); }
    // Activations, inquiries and clear-ups that entered while another was inside.
    int overlaps() const { return overlaps_(); }
    // The arguments of the last call of `name`, as the stand-in writes them.
    QByteArray args(const char *name) const;
    // Sets the counts, arguments and overlaps back.
    void reset() { reset_(); }
    // The library's own SADP_ActivateDevice, called directly.
    int activate(const char *serial, const char *password) const
    {
        return activate_(serial, password);
    }

  private:
    platform::module_handle module_ = nullptr;
    int (*calls_)(const char *) = nullptr;
    int (*overlaps_)() = nullptr;
    int (*last_args_)(const char *, char *, int) = nullptr;
    void (*reset_)() = nullptr;
    int (*activate_)(const char *, const char *) = nullptr;
};
