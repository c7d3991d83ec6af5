// File-system primitives on Linux: plain system calls on UTF-8 paths. Listings carry each entry's
// type (d_type), and details are read relative to the open folder, so a walk costs one getdents
// per batch of entries and one fstatat per item.
#include "core/file_system.h"

#include <QByteArray>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillbox::files {

namespace {

// A path with a NUL character names nothing: the system call would see only the text before it.
bool unusable(const QString& path) {
    return path.isEmpty() || path.contains(QChar(0));
}

// Refuses a path with a NUL instead of letting the call act on the part before it. The queries
// test unusable() first, so they answer "nothing there" where the changing functions throw.
QByteArray native(const QString& path) {
    if (path.contains(QChar(0))) {
        throw FileSystemError(QStringLiteral("Invalid path"), path, EINVAL);
    }
    return path.toUtf8();
}

// A link shows up here only when the mode came from a call that does not follow links, such as
// lstat.
Kind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return Kind::file;
    }
    if (S_ISDIR(mode)) {
        return Kind::folder;
    }
    if (S_ISLNK(mode)) {
        return Kind::link;
    }
    return Kind::other;
}

Details detailsOf(const struct stat& st) {
    Details d;
    d.kind = kindOfMode(st.st_mode);
    // Only regular files report a size; what stat gives for folders, links and devices is dropped
    // to 0.
    d.size = d.kind == Kind::file ? static_cast<std::int64_t>(st.st_size) : 0;
    // Seconds and nanoseconds join into whole microseconds: 5 s and 1999 ns give 5000001.
    d.modifiedUs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return d;
}

// The error comes in as an argument because cleanup calls made before this one may overwrite
// errno. A name already taken gets its own exception type, so a caller can tell it from other
// failures.
[[noreturn]] void fail(const char* action, const QString& path, int error) {
    if (error == EEXIST) {
        throw TargetExists(QString::fromLatin1(action), path, error);
    }
    throw FileSystemError(QString::fromLatin1(action), path, error);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        // These bounds apply to the second byte only, which is where the special cases show. E0
        // needs at least A0 (below is overlong), ED at most 9F (ED A0 80 would be the surrogate
        // U+D800), F0 at least 90, and F4 at most 8F (the limit U+10FFFF).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) {
                lo = 0xA0;
            } else if (c == 0xED) {
                hi = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) {
                lo = 0x90;
            } else if (c == 0xF4) {
                hi = 0x8F;
            }
        } else {
            return false;
        }
        // The index of the sequence's last byte must lie inside the text: E2 at index 1 of 3 bytes
        // needs index 3, so the text is cut short and invalid.
        if (i + extra >= n) {
            return false;
        }
        if (s[i + 1] < lo || s[i + 1] > hi) {
            return false;
        }
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

void closeQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

// Any lstat failure counts as missing, a folder without search rights included. A link is reported
// as a link even if its target is gone.
Kind kindOf(const QString& path) {
    struct stat st {};
    if (unusable(path) || ::lstat(native(path).constData(), &st) != 0) {
        return Kind::missing;
    }
    return kindOfMode(st.st_mode);
}

std::optional<Details> details(const QString& path, bool followLinks) {
    if (unusable(path)) {
        return std::nullopt;
    }
    struct stat st {};
    const QByteArray p = native(path);
    if ((followLinks ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0) {
        return std::nullopt;
    }
    return detailsOf(st);
}

// Every part of the path must exist for this to succeed, so a dangling link gives nothing. With a
// null buffer realpath allocates the result, which has to be freed here.
std::optional<QString> realPath(const QString& path) {
    if (unusable(path)) {
        return std::nullopt;
    }
    char* resolved = ::realpath(native(path).constData(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    QString result = QString::fromUtf8(resolved);
    std::free(resolved);
    return result;
}

QString readLink(const QString& path) {
    const QByteArray p = native(path);
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(p.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0) {
            fail("Read link", path, errno);
        }
        // readlink cuts a long target silently and adds no terminator, so a full buffer may hold
        // only part of it. A target of exactly 256 bytes is therefore read again with 512.
        if (n < buffer.size()) {
            return QString::fromUtf8(buffer.constData(), n);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void makeLink(const QString& target, const QString& path) {
    // The target text is stored as given; it need not exist, and a relative one counts from the
    // link's own folder.
    if (::symlink(native(target).constData(), native(path).constData()) != 0) {
        fail("Create link", path, errno);
    }
}

void makeFolder(const QString& path) {
    if (::mkdir(native(path).constData(), 0777) != 0) {
        fail("Create folder", path, errno);
    }
}

void makeFolders(const QString& path) {
    const QByteArray p = native(path);
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as the folder. Anything else in place
    // is reported as ENOTDIR.
    if (::stat(p.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return;
        }
        throw FileSystemError(QStringLiteral("Create folder"), path, ENOTDIR);
    }
    // Create each missing level from the top down; a level that appeared meanwhile is fine.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        // A level ends at a slash or at the end of the path: "/a/b" tries "/a", then "/a/b".
        // Starting at 1 skips the leading slash.
        if (i < p.size() && p[i] != '/') {
            continue;
        }
        const QByteArray level = p.left(i);
        if (::mkdir(level.constData(), 0777) != 0) {
            const int error = errno;
            // errno was saved first because this stat may change it. EEXIST is harmless only if
            // the existing entry is a folder; otherwise it is reported as ENOTDIR.
            if (error == EEXIST && ::stat(level.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;
            }
            throw FileSystemError(QStringLiteral("Create folder"), QString::fromUtf8(level),
                                  error == EEXIST ? ENOTDIR : error);
        }
    }
}

void renameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = native(from);
    const QByteArray t = native(to);
    // The kernel checks the target and renames in one step, so no other process can create the
    // target in between.
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) {
        return;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // A file system without RENAME_NOREPLACE: check, then rename. Only a racing creator of
        // the very same name can slip in between.
        struct stat st {};
        // lstat makes even a dangling link count as a taken name.
        if (::lstat(t.constData(), &st) == 0) {
            fail("Rename", to, EEXIST);
        }
        if (::rename(f.constData(), t.constData()) == 0) {
            return;
        }
        error = errno;
    }
    // A taken name is reported against the target, while all other errors name the source.
    // ENOTEMPTY is what a rename onto a filled folder may give.
    if (error == EEXIST || error == ENOTEMPTY) {
        fail("Rename", to, EEXIST);
    }
    fail("Rename", from, error);
}

void copyFile(const QString& from, const QString& to) {
    // O_NOFOLLOW makes a link as the last component fail rather than have its target copied.
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        fail("Copy file", from, errno);
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        closeQuietly(in);
        fail("Copy file", from, error);
    }
    // Opening a folder for reading succeeds, so the type has to be checked on the open descriptor.
    if (!S_ISREG(st.st_mode)) {
        closeQuietly(in);
        fail("Copy file", from, EINVAL);
    }
    // O_EXCL: never an existing file, never through a link at the target.
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        closeQuietly(in);
        fail("Copy file", to, error);
    }
    // The caller's errno is copied into the parameter before the two closes can change it. fail()
    // throws, so control does not come back from here.
    auto failBoth = [&](int error) {
        closeQuietly(in);
        closeQuietly(out);
        fail("Copy file", to, error);
    };

    // Starts with copying inside the kernel and drops to read and write for good once that is
    // refused. Null offsets make copy_file_range move both descriptors' own positions, so the
    // fallback carries on where the kernel stopped and repeats nothing.
    bool kernelCopy = true;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            // One call copies at most 1 GiB and may copy less, so the loop runs until a call
            // returns 0 at the end of the file.
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(in, buffer, sizeof buffer);
            // write may take fewer bytes than offered, so the rest is offered again from `done`.
            // An interrupted write took nothing and is simply repeated.
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    failBoth(errno);
                }
                done += w;
            }
        }
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failBoth(errno);
        }
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The times come after the last write, which would otherwise move the modification time to
    // now. fchmod is not subject to the umask, so the source's permission bits arrive unchanged on
    // a file that was private until here.
    if (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0) {
        failBoth(errno);
    }
    closeQuietly(in);
    // Some file systems report a failed write only at close, so the result for the written file
    // counts, unlike that for the source.
    if (::close(out) != 0) {
        fail("Copy file", to, errno);
    }
}

void removeFile(const QString& path) {
    // unlink removes a link itself, not what it points to, and refuses folders.
    if (::unlink(native(path).constData()) != 0) {
        fail("Delete", path, errno);
    }
}

void removeFolder(const QString& path) {
    // Succeeds only for an empty folder; the caller must clear the contents first.
    if (::rmdir(native(path).constData()) != 0) {
        fail("Delete folder", path, errno);
    }
}

// Once `dir` is set it owns `fd`, which stays here for the fstatat calls. `lastName` points into
// the entry readdir returned and is good only until the next readdir or closedir.
struct FolderReader::State {
    QString path;
    int fd = -1;
    DIR* dir = nullptr;
    const char* lastName = nullptr;
};

FolderReader::FolderReader(const QString& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state_->fd < 0) {
        fail("List folder", path, errno);
    }
    state_->dir = ::fdopendir(state_->fd);
    if (state_->dir == nullptr) {
        const int error = errno;
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // by hand.
        closeQuietly(state_->fd);
        fail("List folder", path, error);
    }
}

FolderReader::~FolderReader() {
    if (state_->dir != nullptr) {
        ::closedir(state_->dir); // closes fd too
    }
}

bool FolderReader::next(Entry& entry) {
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // must be zero beforehand.
        errno = 0;
        const struct dirent* d = ::readdir(state_->dir);
        if (d == nullptr) {
            state_->lastName = nullptr;
            if (errno != 0) {
                fail("List folder", state_->path, errno);
            }
            return false;
        }
        const char* name = d->d_name;
        // Skips exactly "." and ".."; names such as ".a" or "..b" are listed.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        state_->lastName = name;
        switch (d->d_type) {
        case DT_REG:
            entry.kind = Kind::file;
            break;
        case DT_DIR:
            entry.kind = Kind::folder;
            break;
        case DT_LNK:
            entry.kind = Kind::link;
            break;
        case DT_UNKNOWN: {
            // Some file systems leave the type out of the listing.
            struct stat st {};
            // An entry that vanished after it was listed is still handed out, as missing.
            entry.kind = ::fstatat(state_->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOfMode(st.st_mode)
                                                                                    : Kind::missing;
            break;
        }
        default:
            entry.kind = Kind::other;
            break;
        }
        const std::size_t length = std::strlen(name);
        entry.validName = isValidUtf8(reinterpret_cast<const unsigned char*>(name), length);
        // A name that is not UTF-8 would not turn back into the same bytes, so the entry is
        // returned with an empty name and validName false; callers must check that flag before
        // building a path.
        if (entry.validName) {
            entry.name = QString::fromUtf8(name, static_cast<qsizetype>(length));
        } else {
            entry.name.clear();
        }
        return true;
    }
}

// Describes the entry the last next() returned, so it must be called before the next one. Flag 0
// follows links: a link gives its target's details and a dangling link gives nothing.
std::optional<Details> FolderReader::details() const {
    struct stat st {};
    if (state_->lastName == nullptr || ::fstatat(state_->fd, state_->lastName, &st, 0) != 0) {
        return std::nullopt;
    }
    return detailsOf(st);
}

} // namespace quillbox::files
