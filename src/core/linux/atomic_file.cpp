#include "core/atomic_file.h"

#include "core/errors.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbox {

namespace {

// mkdir -p, giving every folder it makes mode 0700.
void makeFolders(const QByteArray& folder) {
    qsizetype from = 1;
    for (;;) {
        const qsizetype slash = folder.indexOf('/', from);
        const QByteArray prefix = slash == -1 ? folder : folder.left(slash);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            throw FileSystemError(QStringLiteral("Could not create the folder"), QFile::decodeName(prefix),
                                  errno);
        }
        if (slash == -1) {
            return;
        }
        from = slash + 1;
    }
}

// Writes the whole content to a new ".tmp" file and flushes it to disk. The file is removed again
// when that fails.
void writeTemporary(const QByteArray& temporary, const QByteArray& bytes) {
    const QString name = QFile::decodeName(temporary);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("Could not create the file"), name, errno);
    }
    int error = 0;
    // A stray file from an earlier run keeps its own mode through O_TRUNC; set ours.
    if (::fchmod(fd, 0600) != 0) {
        error = errno;
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (error == 0 && left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0 && errno != EINTR) {
            error = errno;
        } else if (written == 0) {
            error = EIO;
        } else if (written > 0) {
            data += written;
            left -= written;
        }
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.constData());
        throw FileSystemError(QStringLiteral("Could not write the file"), name, error);
    }
}

} // namespace

void writeFileAtomic(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const qsizetype lastSlash = target.lastIndexOf('/');
    const QByteArray folder = lastSlash > 0 ? target.left(lastSlash) : QByteArray(lastSlash == 0 ? "/" : ".");
    makeFolders(folder);

    const QByteArray temporary = target + ".tmp";
    writeTemporary(temporary, bytes);
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw FileSystemError(QStringLiteral("Could not replace the file"), path, error);
    }
    // Make the rename itself durable.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void makeFolderPrivate(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) {
        return;
    }
    // A folder of another owner stays as it is; the files written into it are private anyway.
    ::chmod(name.constData(), st.st_mode & 0700);
}

} // namespace quillbox
