// File-system primitives on Linux: plain system calls on UTF-8 paths, and descriptors (O_PATH for
// folders) with the *at calls for everything inside a shared root. Listings carry each entry's type
// (d_type), and details are read relative to the open folder, so a walk costs one getdents per
// batch of entries and one fstatat per item.
//
// A walk beneath a root uses openat2 with RESOLVE_BENEATH where the kernel has it (one call for the
// folders on the way); where it does not (an old kernel, a seccomp filter that answers ENOSYS or
// EPERM), and for what openat2 refuses but the rules allow (an absolute link that names a place
// inside the root), it goes component by component: each step an fstatat and an openat with
// O_NOFOLLOW relative to the folder before, links read and walked by the same rules, ".." taken
// off the chain of folders already open, never resolved by the kernel.
#include "files/file_system.h"

#include "files/path_rules.h"
#include "files/walk.h"

#include <QByteArray>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillbox::files {

namespace {

// A path with a NUL character names nothing: the system call would see only the text before it.
bool unusable(const QString& path) {
    // Queries that report absence through their result ask this first, so that a bad path gives
    // `missing` or nothing instead of the exception from nativePath.
    return path.isEmpty() || path.contains(QChar(0));
}

// Gives the bytes for a system call. Unlike unusable(), it throws on a NUL, because its callers
// are about to act on the path; an empty path is let through.
QByteArray nativePath(const QString& path) {
    if (path.contains(QChar(0))) {
        throw FileSystemError(QStringLiteral("Invalid path"), path, EINVAL);
    }
    return path.toUtf8();
}

// Pipes, sockets and devices all come out as `other`. `link` can only result when the mode was
// read without following links.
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

Details detailsFromStat(const struct stat& st) {
    Details d;
    d.kind = kindOfMode(st.st_mode);
    d.size = d.kind == Kind::file ? static_cast<std::int64_t>(st.st_size) : 0;
    d.modifiedUs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    d.device = static_cast<std::uint64_t>(st.st_dev);
    d.fileId = static_cast<std::uint64_t>(st.st_ino);
    return d;
}

// Does not return, so callers need nothing after it to end their own path. EEXIST becomes
// TargetExists, which can be caught apart from the other failures; any other number stays a plain
// FileSystemError.
[[noreturn]] void fail(const char* action, const QString& path, int error) {
    if (error == EEXIST) {
        throw TargetExists(QString::fromLatin1(action), path, error);
    }
    throw FileSystemError(QString::fromLatin1(action), path, error);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* s, std::size_t n) {
    // Each round takes one character: its lead byte sets the number of continuation bytes
    // (`extra`) and the range allowed for the first of them (`lo` to `hi`). The remaining ones
    // only need the form 10xxxxxx.
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 could only begin an overlong form of an ASCII character, so the two-byte leads
        // start at C2.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // After E0 a second byte below A0 would encode something that fits in two bytes. After
            // ED it must stay at or below 9F, because ED A0 is where the surrogates begin
            // (U+D800).
            if (c == 0xE0) {
                lo = 0xA0;
            } else if (c == 0xED) {
                hi = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            // After F0 a second byte below 90 would encode something that fits in three bytes. F4
            // 8F BF BF is U+10FFFF, so F4 allows nothing above 8F.
            if (c == 0xF0) {
                lo = 0x90;
            } else if (c == 0xF4) {
                hi = 0x8F;
            }
        } else {
            return false;
        }
        // The whole character must lie within the name. With n = 3 and a lead byte E2 at i = 1,
        // `extra` is 2 and 1 + 2 >= 3, so the cut-off character is refused before a byte past the
        // end is read.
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

// For cleanup, where an error can no longer be reported. A negative descriptor marks an object
// that was moved from or not opened and is skipped; File::close is the way to hear of a failing
// close.
void closeQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Whether openat2 may be used: unknown until the first call, then settled for the program's life.
enum class Openat2 : int { unknown, available, missing };
// Threads may probe at the same time; they make the same call and store their result, so no lock
// is needed.
std::atomic<Openat2> openat2State{Openat2::unknown};
// Kept apart from the probe's answer, so that switching the forced walk off again brings that
// answer back.
std::atomic<bool> componentWalkForced{false};

// `how` starts zeroed because openat2 refuses a mode when the flags do not create a file. Gives a
// descriptor, or -1 with the reason in errno, like the other open calls.
int openat2(int folder, const char* path, std::uint64_t flags, std::uint64_t resolve) {
    struct open_how how {};
    how.flags = flags;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

// Whether openat2 may be tried; after a call that failed, whether that failure says it is missing
// (an old kernel, or a seccomp filter that answers ENOSYS or EPERM). Probed once, on a call that
// cannot fail otherwise.
bool openat2Usable() {
    if (componentWalkForced.load(std::memory_order_relaxed)) {
        return false;
    }
    Openat2 state = openat2State.load(std::memory_order_acquire);
    if (state == Openat2::unknown) {
        const int fd = openat2(AT_FDCWD, "/", O_PATH | O_CLOEXEC, RESOLVE_NO_MAGICLINKS);
        state = fd >= 0 ? Openat2::available : Openat2::missing;
        closeQuietly(fd);
        openat2State.store(state, std::memory_order_release);
    }
    return state == Openat2::available;
}

// The gate for names handed to the *at calls. A slash would make the kernel walk several
// components, following links on the way, or start at "/" and ignore the open folder altogether.
// locate() deals with "." and ".." itself before it asks for a name's bytes.
QByteArray nameBytes(const QString& name) {
    if (name.isEmpty() || name.contains(QChar(0)) || name.contains(QLatin1Char('/'))) {
        throw FileSystemError(QStringLiteral("Invalid name"), name, EINVAL);
    }
    return name.toUtf8();
}

QString joined(const QString& folder, const QString& name) {
    return posixPathRules().join(folder, name);
}

} // namespace

void _forceComponentWalk(bool forced) {
    componentWalkForced.store(forced, std::memory_order_relaxed);
}

Kind kindOf(const QString& path) {
    struct stat st {};
    if (unusable(path) || ::lstat(nativePath(path).constData(), &st) != 0) {
        return Kind::missing;
    }
    return kindOfMode(st.st_mode);
}

std::optional<Identity> identityOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Any failure gives nothing, so with `followLinks` a link whose target is gone looks the same as
// no item at all.
std::optional<Details> details(const QString& path, bool followLinks) {
    if (unusable(path)) {
        return std::nullopt;
    }
    struct stat st {};
    const QByteArray p = nativePath(path);
    if ((followLinks ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0) {
        return std::nullopt;
    }
    return detailsFromStat(st);
}

std::optional<QString> realPath(const QString& path) {
    if (unusable(path)) {
        return std::nullopt;
    }
    // With a null buffer realpath allocates the result, which must be freed here once it has been
    // copied into a QString.
    char* resolved = ::realpath(nativePath(path).constData(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    QString result = QString::fromUtf8(resolved);
    std::free(resolved);
    return result;
}

QString readLink(const QString& path) {
    const QByteArray p = nativePath(path);
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(p.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0) {
            fail("Read link", path, errno);
        }
        // readlink cuts a long text without reporting it, so a result that fills the buffer may be
        // incomplete and is read again with twice the room. A text of 256 bytes fills the first
        // buffer and is returned from the second, of 512. No NUL is appended, hence the explicit
        // length.
        if (n < buffer.size()) {
            return QString::fromUtf8(buffer.constData(), n);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// `target` is stored as text and need not name anything that exists.
void makeLink(const QString& target, const QString& path) {
    if (::symlink(nativePath(target).constData(), nativePath(path).constData()) != 0) {
        fail("Create link", path, errno);
    }
}

void makeFolder(const QString& path) {
    // The process's umask takes its bits off 0777.
    if (::mkdir(nativePath(path).constData(), 0777) != 0) {
        fail("Create folder", path, errno);
    }
}

void makeFolders(const QString& path) {
    const QByteArray p = nativePath(path);
    struct stat st {};
    // Links are followed here, so a link to a folder counts as the existing folder.
    if (::stat(p.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return;
        }
        throw FileSystemError(QStringLiteral("Create folder"), path, ENOTDIR);
    }
    // Create each missing level from the top down; a level that appeared meanwhile is fine.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        // A level ends before a slash or at the end of the path: "/a/b" gives "/a" at i = 2 and
        // "/a/b" at i = 4. Starting at 1 passes over the empty text before the leading slash.
        if (i < p.size() && p[i] != '/') {
            continue;
        }
        const QByteArray level = p.left(i);
        if (::mkdir(level.constData(), 0777) != 0) {
            // Saved because the stat in the next condition can overwrite errno. A level taken by
            // something other than a folder is reported as ENOTDIR, the same error as when the
            // full path exists and is no folder.
            const int error = errno;
            if (error == EEXIST && ::stat(level.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;
            }
            throw FileSystemError(QStringLiteral("Create folder"), QString::fromUtf8(level),
                                  error == EEXIST ? ENOTDIR : error);
        }
    }
}

void renameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = nativePath(from);
    const QByteArray t = nativePath(to);
    // The kernel checks the target and renames in one step. A plain rename would silently replace
    // an existing file.
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) {
        return;
    }
    int error = errno;
    // EINVAL also comes back when a folder is moved into itself. The plain rename below then fails
    // with EINVAL again, and that is the error reported.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // A file system without RENAME_NOREPLACE: check, then rename. Only a racing creator of
        // the very same name can slip in between.
        struct stat st {};
        if (::lstat(t.constData(), &st) == 0) {
            fail("Rename", to, EEXIST);
        }
        if (::rename(f.constData(), t.constData()) == 0) {
            return;
        }
        error = errno;
    }
    // File systems may use either number for a target that is taken. Both become TargetExists with
    // the target's path, while the other failures name the source.
    if (error == EEXIST || error == ENOTEMPTY) {
        fail("Rename", to, EEXIST);
    }
    fail("Rename", from, error);
}

void removeFile(const QString& path) {
    if (::unlink(nativePath(path).constData()) != 0) {
        fail("Delete", path, errno);
    }
}

void removeFolder(const QString& path) {
    if (::rmdir(nativePath(path).constData()) != 0) {
        fail("Delete folder", path, errno);
    }
}

// After openListing() `fd` belongs to `dir` and is closed with it; it is kept for lookups relative
// to the listed folder. `lastName` points into readdir's own storage and holds only until the next
// readdir or closedir, which is why details() can describe just the latest entry.
struct FolderReader::State {
    QString path;
    int fd = -1;
    DIR* dir = nullptr;
    const char* lastName = nullptr;

    void openListing() {
        dir = ::fdopendir(fd);
        if (dir == nullptr) {
            // A failing fdopendir leaves the descriptor with the caller, and the reader's
            // destructor does not run for a constructor that throws, so it is closed here. errno
            // is saved first because close may change it.
            const int error = errno;
            closeQuietly(fd);
            fail("List folder", path, error);
        }
    }
};

FolderReader::FolderReader(const QString& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->fd = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state_->fd < 0) {
        fail("List folder", path, errno);
    }
    state_->openListing();
}

FolderReader::FolderReader(const Folder& folder) : state_(std::make_unique<State>()) {
    state_->path = folder.path();
    // A descriptor opened with O_PATH cannot be listed, so the same folder is opened again for
    // reading. A duplicate would not do: it would still be O_PATH. The new descriptor has its own
    // position, so two readers of one Folder do not disturb each other, and the reader does not
    // need the Folder afterwards.
    state_->fd = ::openat(static_cast<int>(folder.native()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state_->fd < 0) {
        fail("List folder", folder.path(), errno);
    }
    state_->openListing();
}

FolderReader::~FolderReader() {
    if (state_->dir != nullptr) {
        ::closedir(state_->dir); // closes fd too
    }
}

bool FolderReader::next(Entry& entry) {
    for (;;) {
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
        if (entry.validName) {
            entry.name = QString::fromUtf8(name, static_cast<qsizetype>(length));
            entry.shownName.clear();
        } else {
            entry.name.clear();
            entry.shownName = QString::fromUtf8(name, static_cast<qsizetype>(length));
        }
        return true;
    }
}

// Looks the name up again, so the result describes what is there now, which may be of another kind
// than next() reported.
std::optional<Details> FolderReader::details() const {
    struct stat st {};
    if (state_->lastName == nullptr ||
        ::fstatat(state_->fd, state_->lastName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return detailsFromStat(st);
}

// ---- Open folders and files ----

namespace {

// Refines the error of an openat with O_NOFOLLOW|O_DIRECTORY: a link at the name reports ENOTDIR,
// which hides that a link was met.
int folderOpenError(int folder, const QByteArray& name, int error) {
    // Only ENOTDIR is looked into; if the second look fails or finds no link, the first error
    // stands. locate() relies on ELOOP to notice that a folder was swapped for a link.
    struct stat st {};
    if (error == ENOTDIR && ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    return error;
}

} // namespace

Folder::~Folder() {
    closeQuietly(static_cast<int>(handle_));
}

// The source is left with -1, so its destructor closes nothing and its isOpen() is false.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this check an assignment to itself would close the descriptor and then keep its
    // number, which a later open may be given for something else.
    if (this != &other) {
        closeQuietly(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder Folder::open(const QString& path) {
    // O_PATH gives a descriptor that serves as a base for the *at calls and for fstat, but not for
    // reading, so the folder itself need not be readable. FolderReader therefore opens it anew.
    const int fd = ::open(nativePath(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("Open folder", path, errno);
    }
    return Folder(fd, path);
}

// One openat2 call that refuses links anywhere in the path, or, where that cannot be used, a walk
// from "/" through folder(), which refuses a link at each component.
Folder Folder::openRoot(const QString& path) {
    if (!path.startsWith(QLatin1Char('/'))) {
        fail("Open folder", path, EINVAL);
    }
    const QByteArray p = nativePath(path);
    if (openat2Usable()) {
        const int fd = openat2(AT_FDCWD, p.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                               RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) {
            return Folder(fd, path);
        }
        // EAGAIN says nothing about the path, only that the lookup should be tried again, so the
        // walk below takes over. Other errors are final, ELOOP for a link among them.
        if (errno != EAGAIN) {
            fail("Open folder", path, errno);
        }
    }
    Folder current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), QStringLiteral("/"));
    if (!current.isOpen()) {
        fail("Open folder", path, errno);
    }
    // The first component is dropped, as "/" is already open.
    for (const QString& name : posixPathRules().split(path).mid(1)) {
        // The next folder is opened relative to the current one before the assignment closes that
        // one, so at the end a single descriptor remains.
        current = current.folder(name);
    }
    // Both ways must give the same path(): locate() measures absolute link targets against this
    // text.
    current.path_ = path;
    return current;
}

QString Folder::pathOf(const QString& name) const {
    return joined(path_, name);
}

Folder Folder::duplicate() const {
    // A plain dup would lose the close-on-exec flag, and programs started later would inherit the
    // descriptor. The duplicate has its own lifetime, so it may outlast this Folder.
    const int fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        fail("Open folder", path_, errno);
    }
    return Folder(fd, path_);
}

Details Folder::details() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        fail("Read folder", path_, errno);
    }
    return detailsFromStat(st);
}

std::optional<Details> Folder::detailsOf(const QString& name) const {
    // An empty name or one with a NUL gives nothing, whereas a slash makes nameBytes throw.
    if (unusable(name)) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return detailsFromStat(st);
}

Kind Folder::kindOf(const QString& name) const {
    const std::optional<Details> found = detailsOf(name);
    return found ? found->kind : Kind::missing;
}

Folder Folder::folder(const QString& name) const {
    const QByteArray n = nameBytes(name);
    const int self = static_cast<int>(handle_);
    // O_PATH with O_NOFOLLOW alone would open the link itself. O_DIRECTORY makes the call fail on
    // it, and folderOpenError turns that ENOTDIR into ELOOP.
    const int fd = ::openat(self, n.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail("Open folder", pathOf(name), folderOpenError(self, n, errno));
    }
    return Folder(fd, pathOf(name));
}

File Folder::file(const QString& name) const {
    const QByteArray n = nameBytes(name);
    const int self = static_cast<int>(handle_);
    const QString path = pathOf(name);
    // The kind first, so that a pipe, a socket or a device is never opened at all; then the open
    // itself refuses a link and cannot block, and its own details confirm a regular file.
    struct stat st {};
    if (::fstatat(self, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fail("Open file", path, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileSystemError(QStringLiteral("Open file"), path,
                              S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                                  : QStringLiteral("Not a regular file"));
    }
    // The item may have been swapped since the look above. O_NOFOLLOW then refuses a link,
    // O_NONBLOCK keeps a pipe without a writer from holding up the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::openat(self, n.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail("Open file", path, errno);
    }
    // Wrapped at once, so that the descriptor is closed when one of the checks below throws.
    File file(fd, path);
    if (::fstat(fd, &st) != 0) {
        fail("Open file", path, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileSystemError(QStringLiteral("Open file"), path, QStringLiteral("Not a regular file"));
    }
    return file;
}

File Folder::createFile(const QString& name, bool existing, bool truncate) const {
    const QByteArray n = nameBytes(name);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // O_EXCL fails on a taken name, even when a link without a target holds it. With `existing`
    // alone, writes are appended; with `truncate` as well, the old content goes at the open.
    // `truncate` without `existing` changes nothing.
    flags |= existing ? (truncate ? O_TRUNC : O_APPEND) : O_EXCL;
    const int fd = ::openat(static_cast<int>(handle_), n.constData(), flags, 0666);
    if (fd < 0) {
        fail("Create file", pathOf(name), errno);
    }
    File file(fd, pathOf(name));
    struct stat st {};
    // With `existing`, the open can also succeed on a device or on a pipe that has a reader, so
    // what was really opened is checked before anything is written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw FileSystemError(QStringLiteral("Create file"), pathOf(name),
                              QStringLiteral("Not a regular file"));
    }
    // Writes block as usual from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

void Folder::makeFolder(const QString& name) const {
    if (::mkdirat(static_cast<int>(handle_), nameBytes(name).constData(), 0777) != 0) {
        fail("Create folder", pathOf(name), errno);
    }
}

void Folder::removeFile(const QString& name) const {
    // With no flag unlinkat behaves like unlink: a link at the name is removed itself, and a
    // folder is refused.
    if (::unlinkat(static_cast<int>(handle_), nameBytes(name).constData(), 0) != 0) {
        fail("Delete", pathOf(name), errno);
    }
}

void Folder::removeFolder(const QString& name) const {
    if (::unlinkat(static_cast<int>(handle_), nameBytes(name).constData(), AT_REMOVEDIR) != 0) {
        fail("Delete folder", pathOf(name), errno);
    }
}

QString Folder::readLink(const QString& name) const {
    const QByteArray n = nameBytes(name);
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlinkat(static_cast<int>(handle_), n.constData(), buffer.data(),
                                            static_cast<size_t>(buffer.size()));
        if (length < 0) {
            fail("Read link", pathOf(name), errno);
        }
        // The same rule as in the free readLink: only a result shorter than the buffer is known to
        // be complete.
        if (length < buffer.size()) {
            return QString::fromUtf8(buffer.constData(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void Folder::makeLink(const QString& target, const QString& name) const {
    // The target is free text that may hold slashes or lead nowhere, so only a NUL is refused in
    // it, while `name` must be a single component.
    if (::symlinkat(nativePath(target).constData(), static_cast<int>(handle_), nameBytes(name).constData()) !=
        0) {
        fail("Create link", pathOf(name), errno);
    }
}

// Both ends are names relative to open folders, so a change to the paths above them cannot
// redirect the move. EXDEV is passed on unchanged, as it tells a caller that only a copy can do
// the job.
void Folder::rename(const QString& name, const Folder& to, const QString& toName) const {
    const QByteArray f = nameBytes(name);
    const QByteArray t = nameBytes(toName);
    const int from = static_cast<int>(handle_);
    const int into = static_cast<int>(to.handle_);
    if (::renameat2(from, f.constData(), into, t.constData(), RENAME_NOREPLACE) == 0) {
        return;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // A file system without RENAME_NOREPLACE: check, then rename. Only a racing creator of the
        // very same name can slip in between.
        struct stat st {};
        // Links are not followed, so a link whose target is gone also counts as a taken name;
        // renameat would replace it.
        if (::fstatat(into, t.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            fail("Rename", to.pathOf(toName), EEXIST);
        }
        if (::renameat(from, f.constData(), into, t.constData()) == 0) {
            return;
        }
        error = errno;
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        fail("Rename", to.pathOf(toName), EEXIST);
    }
    fail("Rename", pathOf(name), error);
}

namespace {

// The walk's steps over the descriptors: fstatat, readlinkat and openat, none following a link.
class DescriptorSteps final : public WalkSteps {
public:
    Found look(const Folder&, const Folder& current, const QString& name, bool) const override {
        struct stat st {};
        if (::fstatat(static_cast<int>(current.native()), nameBytes(name).constData(), &st,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                return Found::missing;
            }
            fail("Open folder", current.pathOf(name), errno);
        }
        return S_ISLNK(st.st_mode) ? Found::link : Found::other;
    }

    QString linkTarget(const Folder& current, const QString& name) const override {
        return current.readLink(name);
    }

    std::optional<Folder> open(const Folder&, const Folder& current, const QString& name) const override {
        try {
            return current.folder(name);
        } catch (const FileSystemError& failure) {
            if (failure.errorNumber() == ELOOP) {
                return std::nullopt;
            }
            throw;
        }
    }
};

const DescriptorSteps steps;

} // namespace

Place Folder::locate(const QStringList& components, Walk how) const {
    const int self = static_cast<int>(handle_);
    if (components.isEmpty()) {
        return {std::make_shared<const Folder>(duplicate()), QString()};
    }
    const QString& last = components.back();

    // One call for the folders on the way; the last component by hand (it may be missing, or a link
    // to follow). openat2 refuses absolute links and every escape alike (EXDEV); the walk by hand
    // then tells the two apart. It also takes over on EAGAIN (a rename elsewhere raced the lookup).
    if (!how.create && openat2Usable()) {
        std::shared_ptr<const Folder> parent;
        if (components.size() == 1) {
            parent = std::make_shared<const Folder>(duplicate());
        } else {
            QString between = components.first();
            for (qsizetype i = 1; i + 1 < components.size(); ++i) {
                between += QLatin1Char('/') + components[i];
            }
            const QByteArray b = nativePath(between);
            const int fd = openat2(self, b.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                                   RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
            if (fd >= 0) {
                parent = std::make_shared<const Folder>(Folder(fd, joined(path_, between)));
            } else if (errno != EXDEV && errno != EAGAIN && errno != ELOOP) {
                fail("Open folder", joined(path_, between), errno);
            }
        }
        if (parent && (last != QLatin1String("..") && last != QLatin1String("."))) {
            if (!how.followLast || parent->kindOf(last) != Kind::link) {
                return {std::move(parent), last};
            }
        }
    }

    return walkBeneath(*this, components, how, steps);
}

File::~File() {
    closeQuietly(static_cast<int>(handle_));
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        closeQuietly(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

File File::open(const QString& path) {
    const QString folder = posixPathRules().dirname(path);
    // The temporary Folder is closed at the end of this statement; the open File does not depend
    // on it.
    return Folder::open(folder).file(posixPathRules().basename(path));
}

Details File::details() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        fail("Read file", path_, errno);
    }
    return detailsFromStat(st);
}

QByteArray File::read(std::int64_t offset, std::int64_t count) const {
    // A negative count is treated as 0 and gives an empty result. The buffer need not be filled
    // beforehand, as the part that pread leaves untouched is cut off at the end.
    QByteArray bytes(static_cast<qsizetype>(std::max<std::int64_t>(0, count)), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, which is what
        // lets threads share a File. It may give less than asked for before the end, so the loop
        // runs until the buffer is full or 0 comes back.
        const ssize_t n =
            ::pread(static_cast<int>(handle_), bytes.data() + done, static_cast<size_t>(bytes.size() - done),
                    static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Read file", path_, errno);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

void File::write(QByteArrayView bytes) {
    // A call may take only part of the bytes: if 60 of 100 are written, the next round starts at
    // byte 60. When a later round fails, the earlier part stays in the file.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            ::write(static_cast<int>(handle_), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Write file", path_, errno);
        }
        done += n;
    }
}

void File::truncate(std::int64_t length) {
    const int fd = static_cast<int>(handle_);
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    // ftruncate does not move the write position. Without the seek, writing after a cut from 100
    // to 40 bytes would go on at 100 and leave zeros in between.
    if (result != 0 || ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
        fail("Write file", path_, errno);
    }
}

void File::close() {
    // The handle is given up before the close. Linux frees the descriptor even when close reports
    // an error, so a second close from the destructor could hit a file opened since under the same
    // number. Calling close() again does nothing.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (fd >= 0 && ::close(fd) != 0) {
        fail("Write file", path_, errno);
    }
}

bool copyFile(const Folder& from, const QString& name, const Folder& to, const QString& toName,
              const std::stop_token& stop) {
    const File in = from.file(name);
    struct stat st {};
    if (::fstat(static_cast<int>(in.native()), &st) != 0) {
        fail("Copy file", in.path(), errno);
    }
    // O_EXCL: never an existing file, never through a link at the target.
    File out = to.createFile(toName);
    const int source = static_cast<int>(in.native());
    const int target = static_cast<int>(out.native());
    const auto failed = [&](int error) { fail("Copy file", out.path(), error); };

    bool kernelCopy = true;
    for (;;) {
        if (stop.stop_requested()) {
            return false;
        }
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(source, nullptr, target, nullptr, static_cast<size_t>(copyPieceBytes), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(source, buffer, sizeof buffer);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(target, buffer + done, static_cast<size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    failed(errno);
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
            failed(errno);
        }
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(target, st.st_mode & 07777) != 0 || ::futimens(target, times) != 0) {
        failed(errno);
    }
    out.close();
    return true;
}

// ---- Kernel pseudo file systems ----

namespace {

struct PseudoType {
    __fsword_t magic;
    const char* name;
};

// By the type's magic number, where it has one of its own.
constexpr PseudoType pseudoMagics[] = {
    {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},   {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},       {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"}, {DEVPTS_SUPER_MAGIC, "devpts"},
    {PSTOREFS_MAGIC, "pstore"},       {BPF_FS_MAGIC, "bpf"},
    {EFIVARFS_MAGIC, "efivarfs"},     {SELINUX_MAGIC, "selinuxfs"},
    {BINFMTFS_MAGIC, "binfmt_misc"},  {NSFS_MAGIC, "nsfs"},
    {0x62656570, "configfs"},         {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},           {0x67596969, "rpc_pipefs"},
};

// By the type's name in the mount table, for the ones that share a magic number with a file system
// that holds files (devtmpfs is a tmpfs).
constexpr const char* pseudoNames[] = {"devtmpfs", "proc",     "sysfs",      "cgroup",      "cgroup2",
                                       "debugfs",  "tracefs",  "securityfs", "devpts",      "pstore",
                                       "bpf",      "efivarfs", "selinuxfs",  "binfmt_misc", "configfs",
                                       "fusectl",  "mqueue",   "rpc_pipefs", "nsfs",        "hugetlbfs"};

// A mount table field with its octal escapes ("\040" for a blank) undone.
QByteArray unescapeMountField(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // In "a\040b" the backslash is at i = 1; the three digits are octal for 32, a blank, and
        // the loop goes on at b. A backslash not followed by an octal number is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

// The type of the mount that holds the real path: the deepest mount point above it.
std::optional<QByteArray> mountTypeOf(const QByteArray& realPath) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::optional<QByteArray> type;
    qsizetype best = -1;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A varying number of optional fields stands before the lone "-", so the type is found as
        // the field after the dash, not at a fixed place. The mount point is the fifth field.
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size()) {
            continue;
        }
        const QByteArray point = unescapeMountField(fields[4]);
        // The slash after the prefix keeps /mnt/ab from counting as beneath /mnt/a.
        const bool above =
            point == "/" || realPath == point ||
            (realPath.startsWith(point) && realPath.size() > point.size() && realPath[point.size()] == '/');
        // The longest mount point wins: for /sys/fs/x a mount at /sys/fs beats one at /sys. On
        // equal length the later line is taken, as a mount made on top of another hides it.
        if (above && point.size() >= best) {
            best = point.size();
            type = fields[dash + 1];
        }
    }
    return type;
}

} // namespace

std::optional<QString> pseudoFileSystem(const QString& path) {
    if (unusable(path)) {
        return std::nullopt;
    }
    struct statfs fs {};
    if (::statfs(nativePath(path).constData(), &fs) != 0) {
        return std::nullopt;
    }
    // A number listed here settles the type at once; only the others need the slower look into the
    // mount table.
    for (const PseudoType& known : pseudoMagics) {
        if (fs.f_type == known.magic) {
            return QString::fromLatin1(known.name);
        }
    }
    // mountTypeOf compares path text, so links must be resolved first. Otherwise a link into
    // another mount would be matched to the mount that holds the link.
    const std::optional<QString> real = realPath(path);
    if (!real) {
        return std::nullopt;
    }
    const std::optional<QByteArray> type = mountTypeOf(real->toUtf8());
    // An unreadable mount table and a type that is not in the list end the same way, with no
    // result.
    if (type) {
        for (const char* name : pseudoNames) {
            if (*type == name) {
                return QString::fromLatin1(name);
            }
        }
    }
    return std::nullopt;
}

} // namespace quillbox::files
