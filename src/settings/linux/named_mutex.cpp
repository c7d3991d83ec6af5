// Named locks on Linux: flock on "<name>.lock" (and "<name>.gate" for a fair hand-over) in a private
// runtime folder of the user. The kernel drops a lock when its holder ends, so a holder that died
// never blocks anyone.
#include "settings/named_mutex.h"

#include "core/errors.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillbox {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting guard tries the lock again.
constexpr std::chrono::milliseconds retryInterval{1};

// How long tryHold keeps trying: long enough to pass over another program's probe of the lock
// (exists() holds a shared lock for an instant), far too short to wait for a real holder.
constexpr std::chrono::milliseconds probeGrace{100};

// $XDG_RUNTIME_DIR/quillbox, or /tmp/quillbox-<uid> when there is no runtime folder. The folder
// must be a real directory of this user (not a link someone planted in /tmp); its mode is kept
// at 0700. Absent when no such folder can be had.
QByteArray lockFolderPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.startsWith('/') ? runtime + "/quillbox"
                                   : "/tmp/quillbox-" + QByteArray::number(::geteuid());
}

std::optional<QByteArray> lockFolder(bool create) {
    const QByteArray folder = lockFolderPath();
    if (create && ::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.constData(), 0700) != 0) {
        return std::nullopt;
    }
    return folder;
}

// Lock names become file names: plain names only, nothing that could leave the folder.
bool isPlainName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                           c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!plain) {
            return false;
        }
    }
    return true;
}

std::optional<QByteArray> lockFile(const QString& name, bool create) {
    if (!isPlainName(name)) {
        return std::nullopt;
    }
    const auto folder = lockFolder(create);
    if (!folder) {
        return std::nullopt;
    }
    return *folder + '/' + name.toLatin1() + ".lock";
}

int openLockFile(const QByteArray& path) {
    return ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Tries the lock until it is had or the deadline passes.
bool lockBefore(int fd, Clock::time_point deadline) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(retryInterval);
    }
}

// The lock of one guard call, unlocked and closed on every way out.
//
// A lock file alone is not fair: a program that releases and at once takes the lock again would
// win over a waiter that only looks every few milliseconds, for longer than the wait. So a waiter
// first takes the name's gate and keeps it while it waits for the lock; the releasing program
// must pass the gate before it can take the lock again, which hands the lock to the waiter.
class HeldLock {
public:
    explicit HeldLock(const QString& name) {
        if (const auto path = lockFile(name, true)) {
            fd_ = openLockFile(*path);
            gateFd_ = openLockFile(path->chopped(5) + ".gate");
        }
    }
    ~HeldLock() {
        if (owned_) {
            ::flock(fd_, LOCK_UN);
        }
        for (const int fd : {fd_, gateFd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void acquire(std::chrono::milliseconds wait) {
        if (fd_ < 0) {
            return;
        }
        const auto deadline = Clock::now() + wait;
        if (gateFd_ < 0) {
            owned_ = lockBefore(fd_, deadline);
            return;
        }
        if (lockBefore(gateFd_, deadline)) {
            owned_ = lockBefore(fd_, deadline);
            ::flock(gateFd_, LOCK_UN);
        }
    }

private:
    int fd_ = -1;
    int gateFd_ = -1;
    bool owned_ = false;
};

} // namespace

void HeldMutex::release() noexcept {
    if (handle_ != none) {
        // Closing the only descriptor of the open file description drops its lock.
        ::close(static_cast<int>(handle_));
        handle_ = none;
    }
}

std::optional<HeldMutex> NamedMutex::tryHold(const QString& name) {
    const auto path = lockFile(name, true);
    if (!path) {
        throw FileSystemError(QStringLiteral("Could not take the lock"), name,
                              QStringLiteral("No private lock folder for this name"));
    }
    const int fd = openLockFile(*path);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("Could not open the lock file"), QFile::decodeName(*path),
                              errno);
    }
    if (lockBefore(fd, Clock::now() + probeGrace)) {
        return HeldMutex(fd);
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        return std::nullopt;
    }
    throw FileSystemError(QStringLiteral("Could not take the lock"), QFile::decodeName(*path), error);
}

void NamedMutex::guard(const QString& name, const std::function<void()>& action) {
    HeldLock lock(name);
    lock.acquire(maxWait);
    action();
}

bool NamedMutex::exists() {
    const auto path = lockFile(QString::fromLatin1(mutex_names::agentService), false);
    if (!path) {
        return false;
    }
    const int fd = ::open(path->constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // A shared probe: it conflicts only with the holder's exclusive lock, never with another probe.
    int result;
    do {
        result = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    const bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QString NamedMutex::folder() {
    return QFile::decodeName(lockFolderPath());
}

} // namespace quillbox
