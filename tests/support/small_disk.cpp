/*
 * Leaves a chosen number of free pages on the tmpfs named by VANTRELL_SMALL_DISK. It writes a zero
 * filler file until the disk refuses a page, then cuts the filler back so that exactly those pages
 * stay free; removing the filler frees the disk again.
 */
#include "support/small_disk.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace
{

QString filler_path(const QString &root)
{
    return root + QStringLiteral("/.filler");
}

} // namespace

SmallDisk::SmallDisk() : root_(QFile::decodeName(qgetenv("VANTRELL_SMALL_DISK"))) {}

SmallDisk::~SmallDisk()
{
    release();
}

qint64 SmallDisk::free_bytes() const
{
    struct statvfs st {
    };
    if (root_.isEmpty() || ::statvfs(QFile::encodeName(root_).constData(), &st) != 0)
        return -1;
    // Blocks available to an unprivileged writer, times the fragment size.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool SmallDisk::fill_leaving(qint64 pages)
{
    if (root_.isEmpty())
        return false;
    release();
    const QByteArray path = QFile::encodeName(filler_path(root_));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Page by page until the disk refuses one, then give back what is asked.
    static const char zeros[page] = {};
    qint64 size = 0;
    for (;;) {
        const ssize_t n = ::write(fd, zeros, sizeof zeros);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(sizeof zeros))
            break;
        size += n;
    }
    // With 1000 pages written and pages = 1, the filler is cut to 999 pages, freeing exactly one
    // page of 4096 bytes.
    size = size - size % page;
    const bool ok = size >= pages * page && ::ftruncate(fd, size - pages * page) == 0;
    ::close(fd);
    // Success also needs statvfs to report exactly the requested bytes afterwards, so a disk that
    // keeps blocks back fails here.
    return ok && free_bytes() == pages * page;
}

void SmallDisk::release()
{
    if (!root_.isEmpty())
        QFile::remove(filler_path(root_));
}
