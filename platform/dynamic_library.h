#pragma once
// Loading a shared library at run time, with the shape of the Windows calls
// the device layer makes (load by name, look up an entry point, unload), over
// dlopen/dlsym/dlclose.
//
// Where a library is looked for: an absolute name is loaded as it stands; any
// other name is looked for in the folder of the running program only, never in
// the working directory or through the loader's search path. A Windows library
// name is mapped to this platform's naming on the way: "sadp.dll" becomes
// "libsadp.so" (library_file()).
//
// On failure the calls answer null/false and library_last_error() gives an
// error number (errno values: ENOENT when there is no such file, EISDIR, EACCES,
// ENOEXEC when the file exists but cannot be loaded as a library or lacks the
// entry point) and library_last_error_text() the loader's own words. Both are
// kept per thread. Every function may be called from any thread.

#include <string>

namespace platform
{

// An opaque loaded library; null when loading failed.
using module_handle = void *;

// Generic entry-point address; cast it to the entry point's real type.
using entry_point = void (*)();

// The absolute file that load_library(name) opens: `name` itself when it is
// absolute; otherwise the name, with a ".dll" ending mapped to "lib<stem>.so",
// in the folder of the running program. Empty when that folder is unknown.
std::string library_file(const std::wstring &name);

// Loads the library that library_file(name) names, resolving all of its
// symbols at once. Null on failure (see library_last_error()).
module_handle load_library(const std::wstring &name);

// Loads the library at the absolute path `file` (UTF-8); a relative path is
// refused with ENOENT, so nothing is ever taken from the working directory.
module_handle load_library_file(const std::string &file);

// The entry point `name` of a loaded library, or null.
entry_point library_symbol(module_handle module, const char *name);

// Unloads a library loaded by load_library(); true on success.
bool free_library(module_handle module);

int library_last_error();
std::string library_last_error_text();

} // namespace platform
