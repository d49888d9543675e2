/*
 * Thin wrappers over POSIX file calls that answer 0 or an errno value instead of returning -1. The
 * functions that open a descriptor open it with O_CLOEXEC and close it before returning, except
 * open_regular_file, whose descriptor passes to the returned stream. read_rest and sync_path are
 * the shared loops that read_file and the two sync functions go through.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform
{

namespace
{

// As many links as the system's own path resolution follows (MAXSYMLINKS).
constexpr int max_links = 40;

// 0, or the error number of the step that failed.
int sync_path(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // A failed fsync still closes the descriptor; a close error is answered only when fsync
    // succeeded, so the first failure is the one reported.
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Appends what is left of `fd` to `data`; 0 or the error number.
int read_rest(int fd, std::string &data)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; a read of 0 is end of file and answers 0 with everything
        // read so far appended.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : 0;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

std::string link_chain_end(std::string path, int &error)
{
    // Each pass either ends the chain or replaces path by one link's target; links counts the
    // links already followed, so ELOOP comes when a 41st link would be read.
    for (int links = 0;; ++links) {
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) != 0) {
            // A missing name, a dangling link's target included, ends the chain with that name.
            if (errno == ENOENT)
                return path;
            error = errno;
            return std::string();
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        if (links == max_links) {
            error = ELOOP;
            return std::string();
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink neither NUL-terminates nor reports truncation, so a result that fills the whole
        // buffer may be cut and counts as too long.
        if (n < 0 || n == ssize_t(sizeof target)) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return std::string();
        }
        std::string next(target, static_cast<std::size_t>(n));
        // A relative target is joined to its link's folder: link dir/a pointing at b gives dir/b.
        // A target starting with / is taken as it is, and a link whose path has no slash keeps its
        // bare target.
        const std::size_t slash = path.rfind('/');
        if (next.compare(0, 1, "/") != 0 && slash != std::string::npos)
            next.insert(0, path, 0, slash + 1);
        path = next;
    }
}

std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    // "file" gives ".", "/file" gives "/", "a/b/c" gives "a/b".
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

int status_of(const std::string &path, path_status &status)
{
    // Reset first, so a missing path answers kind missing and mode 0 whatever status held before.
    status = path_status();
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    status.kind = S_ISREG(st.st_mode)   ? path_status::regular
                  : S_ISDIR(st.st_mode) ? path_status::directory
                                        : path_status::other;
    // 07777 keeps the permission, set-user-id, set-group-id and sticky bits and drops the
    // file-type bits.
    status.mode = st.st_mode & 07777;
    return 0;
}

int read_file(const std::string &path, std::string &data, bool writable, bool *opened)
{
    // Opening read-write makes an unwritable file fail here, before anything is read.
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (opened)
        *opened = fd >= 0;
    if (fd < 0)
        return errno;
    // The read's own result is answered; the close's is not.
    const int error = read_rest(fd, data);
    ::close(fd);
    return error;
}

int write_new_file(const std::string &path, const std::string &data, const new_file &how)
{
    const mode_t mode = static_cast<mode_t>(how.mode);
    // With O_CREAT and O_EXCL the open fails with EEXIST when anything stands at path, a symbolic
    // link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    // The mode given to open is cut by the umask; fchmod sets the exact bits when they are asked
    // for.
    int error = how.exact_mode && ::fchmod(fd, mode) != 0 ? errno : 0;
    for (std::size_t done = 0; error == 0 && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as EIO, so the loop cannot spin without progress.
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    // fsync runs only once every byte is written, and only when to_disk asks for it.
    if (error == 0 && how.to_disk && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Any failure after the create removes the partial file.
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

int append_to_file(const std::string &path, const char *data, std::size_t size)
{
    // O_APPEND moves each write to the end of the file as it stands when that write runs.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

std::FILE *open_regular_file(const std::string &path, long long &size, int &error)
{
    // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // Checked on the opened file: the name may have been swapped meanwhile.
    struct stat st {
    };
    // A FIFO answers ESPIPE, a directory EISDIR, and any other type that is not regular, such as a
    // device or a socket, ENODEV.
    const int refused = ::fstat(fd, &st) != 0  ? errno
                        : S_ISREG(st.st_mode)  ? 0
                        : S_ISDIR(st.st_mode)  ? EISDIR
                        : S_ISFIFO(st.st_mode) ? ESPIPE
                                               : ENODEV;
    if (refused != 0) {
        error = refused;
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns fd and closing the stream closes it; on failure fd is still this
    // function's to close.
    std::FILE *file = ::fdopen(fd, "rb");
    if (!file) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    // size is written only on success.
    size = static_cast<long long>(st.st_size);
    return file;
}

int rename_file(const std::string &from, const std::string &to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_file(const std::string &path)
{
    ::unlink(path.c_str());
}

int sync_file(const std::string &path)
{
    return sync_path(path, O_RDONLY);
}

int sync_folder(const std::string &path)
{
    // O_DIRECTORY makes a path that is not a folder fail with ENOTDIR before any fsync.
    return sync_path(path, O_RDONLY | O_DIRECTORY);
}

} // namespace platform
