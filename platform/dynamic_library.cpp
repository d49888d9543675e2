/*
 * Maps Windows-style library loading onto dlopen. library_file turns a wide name into an absolute
 * UTF-8 path under the running program's folder. load_library_file checks the file with open and
 * fstat before dlopen, so a missing, unreadable or folder path gets its own errno. Symbol lookup
 * and unloading go through dlsym and dlclose. Each failure stores a number and a text through
 * set_error; a successful load clears both, while a successful lookup or unload leaves them as
 * they were.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform
{
namespace
{

thread_local int last_error = 0;
thread_local std::string last_error_text;

void set_error(int code, const std::string &text)
{
    last_error = code;
    last_error_text = text;
}

void set_error(int code)
{
    // The text is the system's description of the errno value.
    set_error(code, std::strerror(code));
}

// wchar_t holds UTF-32 here; anything that is not a code point becomes U+FFFD.
std::string to_utf8(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        // A negative wchar_t converts to a value above 0x10FFFF and is replaced too. For example,
        // L'é' (0xE9) becomes 0xC3 0xA9.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool ends_with_dll(const std::string &name)
{
    // A name of fewer than 4 characters cannot end in ".dll".
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".dll";
}

std::string program_folder()
{
    // readlink neither terminates nor reports truncation: a result that fills the buffer may be
    // cut, so the buffer doubles (4096 to 8192 and on) until the path fits with room to spare.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            // The folder has no trailing slash: "/opt/app/bin/prog" gives "/opt/app/bin".
            return slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::string library_file(const std::wstring &name)
{
    const std::string utf8 = to_utf8(name);
    // Absolute names pass through as they stand, with no ".dll" mapping.
    if (!utf8.empty() && utf8[0] == '/')
        return utf8;
    if (utf8.empty())
        return std::string();

    const std::size_t slash = utf8.rfind('/');
    // A relative folder is kept under the program folder: "plugins/sadp.dll" gives
    // "<folder>/plugins/libsadp.so".
    const std::string folder_part = slash == std::string::npos ? "" : utf8.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
    if (ends_with_dll(file)) {
        file.resize(file.size() - 4);
        // A stem that already starts with "lib" keeps it: "libfoo.dll" gives "libfoo.so".
        if (file.compare(0, 3, "lib") != 0)
            file = "lib" + file;
        file += ".so";
    }

    const std::string folder = program_folder();
    // The file part is empty for a name ending in "/", such as "sub/".
    if (folder.empty() || file.empty())
        return std::string();
    return folder + "/" + folder_part + file;
}

module_handle load_library(const std::wstring &name)
{
    return load_library_file(library_file(name));
}

module_handle load_library_file(const std::string &file)
{
    // An empty result from library_file also ends here, as ENOENT.
    if (file.empty() || file[0] != '/') {
        set_error(ENOENT);
        return nullptr;
    }

    // dlopen keeps errno to itself, so the reason a file cannot be opened at
    // all is found out first; what remains is a file that is no loadable
    // library (or whose dependencies are missing).
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_error(errno);
        return nullptr;
    }
    struct stat st;
    // If fstat fails, the path is taken as no folder and dlopen decides.
    const bool is_folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    // Only the errno check needs the descriptor; dlopen opens the file itself.
    close(fd);
    if (is_folder) {
        set_error(EISDIR);
        return nullptr;
    }

    // Clears any earlier loader message, so the text read after a failure belongs to this call.
    dlerror();
    void *module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *text = dlerror();
        // Every dlopen failure is numbered ENOEXEC; the loader's text tells the cases apart.
        set_error(ENOEXEC, text ? text : std::strerror(ENOEXEC));
        return nullptr;
    }
    // A successful load clears both the number and the text.
    set_error(0, std::string());
    return module;
}

entry_point library_symbol(module_handle module, const char *name)
{
    if (!module || !name) {
        set_error(EINVAL);
        return nullptr;
    }
    dlerror();
    void *address = dlsym(module, name);
    // A null address is treated as a missing entry point.
    if (!address) {
        const char *text = dlerror();
        set_error(ENOEXEC, text ? text : std::strerror(ENOEXEC));
        return nullptr;
    }
    // POSIX guarantees that a symbol's address converts to a function pointer.
    entry_point function;
    static_assert(sizeof function == sizeof address, "function and object pointers differ");
    // Copying the bytes avoids a direct cast between object and function pointer types.
    std::memcpy(&function, &address, sizeof function);
    return function;
}

bool free_library(module_handle module)
{
    if (!module) {
        set_error(EINVAL);
        return false;
    }
    if (dlclose(module) != 0) {
        const char *text = dlerror();
        // A failed unload is numbered EINVAL, with the loader's text.
        set_error(EINVAL, text ? text : std::strerror(EINVAL));
        return false;
    }
    return true;
}

int library_last_error()
{
    // Set by the last failure on this thread, or 0 after a successful load.
    return last_error;
}

std::string library_last_error_text()
{
    return last_error_text;
}

} // namespace platform
