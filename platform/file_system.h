#pragma once
// The file steps of a save that must never lose the previous file: following
// a chain of links, reading a file whole, creating a new file down to the
// disk, renaming over the old one and flushing its folder. Paths are in the
// system's own encoding. Each function that can fail answers 0 or the error
// number of the step that failed, and leaves nothing behind on failure.
// Callable from any thread.

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform
{

// The file a chain of symbolic links ends at, followed link by link as the
// system does, so that each link stays a link when the file is replaced. A
// relative target counts from the folder of its link. A name that does not
// exist ends the chain: a dangling link names the file to create. Empty,
// with `error` set, when the chain cannot be followed (ELOOP after as many
// links as the system follows).
std::string link_chain_end(std::string path, int &error);

// The folder of `path` as the system names it (no "..", no link resolved):
// "." for a bare name, "/" for a name in the root.
std::string folder_of(const std::string &path);

// What a path names, following links.
struct path_status {
    enum kind_t { missing, regular, directory, other };
    kind_t kind = missing;
    unsigned mode = 0; // the permission bits (07777) of what exists
};

// 0 with kind `missing` where nothing stands at the path.
int status_of(const std::string &path, path_status &status);

// Appends the whole of the file to `data`. With `writable` the file is
// opened for reading and writing, so one that cannot be written fails too;
// `opened` (when given) says whether the open succeeded.
int read_file(const std::string &path, std::string &data, bool writable, bool *opened = nullptr);

// How write_new_file makes its file.
struct new_file {
    unsigned mode = 0666;    // the permission bits, less the umask...
    bool exact_mode = false; // ...or exactly these
    bool to_disk = true;     // flushed to the disk before it is closed
};

// Creates `path`, which must not exist yet, holding `data`.
int write_new_file(const std::string &path, const std::string &data, const new_file &how);

// Renames `from` to `to`, replacing what `to` names.
int rename_file(const std::string &from, const std::string &to);

// Removes the name; nothing when it does not exist.
void remove_file(const std::string &path);

// Appends `size` bytes to the file, created with mode 0666 (less the umask)
// when missing, in one write where the system allows: the file is opened
// for appending, so each call's bytes land at its end whatever other
// writers do, and closed again. 0 or the error number.
int append_to_file(const std::string &path, const char *data, std::size_t size);

// Opens an existing file for reading as a C stream, without waiting for a
// writer (a FIFO would otherwise block the open for good), and keeps it only
// when the opened file is a regular one: a directory, a device or a pipe is
// refused with EISDIR, ENODEV or ESPIPE. Its size in `size`. Null, with
// `error` set, when it cannot be used.
std::FILE *open_regular_file(const std::string &path, long long &size, int &error);

// Flushes a file's contents, or a folder's entries, to the disk.
int sync_file(const std::string &path);
int sync_folder(const std::string &path);

} // namespace platform
