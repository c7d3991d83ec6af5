#include "settings/atomic_file.h"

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

// Creates a new temporary file of the target (mode 0600, never one that is there already) and
// gives its descriptor; its name goes to `temporary`.
int createTemporary(const QString& target, QByteArray& temporary) {
    constexpr int attempts = 16; // another name only when a random one is taken
    for (int attempt = 1;; ++attempt) {
        temporary = QFile::encodeName(temporaryPathFor(target));
        const int fd =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST || attempt == attempts) {
            if (fd < 0) {
                throw FileSystemError(QStringLiteral("Could not create the file"),
                                      QFile::decodeName(temporary), errno);
            }
            return fd;
        }
    }
}

// Writes the whole content to a new temporary file and flushes it to disk; gives its name. The
// file is removed again when that fails.
QByteArray writeTemporary(const QString& target, const QByteArray& bytes) {
    QByteArray temporary;
    const int fd = createTemporary(target, temporary);
    const QString name = QFile::decodeName(temporary);
    int error = 0;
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
    return temporary;
}

} // namespace

void writeFileAtomic(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const qsizetype lastSlash = target.lastIndexOf('/');
    const QByteArray folder = lastSlash > 0 ? target.left(lastSlash) : QByteArray(lastSlash == 0 ? "/" : ".");
    makeFolders(folder);

    const QByteArray temporary = writeTemporary(path, bytes);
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
    removeStaleTemporaries(path);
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
