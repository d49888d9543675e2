#include "support/sadp_standin_control.h"

namespace
{

template <typename F> void find(platform::module_handle module, const char *name, F &f)
{
    f = reinterpret_cast<F>(platform::library_symbol(module, name));
}

} // namespace

bool sadp_standin_control::open(const std::string &file)
{
    close();
    module_ = platform::load_library_file(file);
    if (!module_)
        return false;
    find(module_, "sadp_standin_calls", calls_);
    find(module_, "sadp_standin_overlaps", overlaps_);
    find(module_, "sadp_standin_last_args", last_args_);
    find(module_, "sadp_standin_reset", reset_);
    find(module_, "SADP_ActivateDevice", activate_);
    // open succeeds only when all five symbols resolve; any missing one leaves its pointer null.
    return calls_ && overlaps_ && last_args_ && reset_ && activate_;
}

void sadp_standin_control::close()
{
    if (module_)
        platform::free_library(module_);
    module_ = nullptr;
}

QByteArray sadp_standin_control::args(const char *name) const
{
    char buffer[512];
    last_args_(name, buffer, sizeof buffer);
    return QByteArray(buffer);
}
