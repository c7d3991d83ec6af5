#include "index/linux/watcher_inotify.h"

#include "core/errors.h"
#include "files/file_system.h"
#include "files/path_rules.h"
#include "index/indexer.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace quillbox {

namespace {

// The two SELF events matter for the root alone, whose parent is not watched. Overflow, unmount
// and IN_IGNORED arrive without being asked for.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder replaced by a file or a link between its listing and this call is refused rather than
// watched. IN_EXCL_UNLINK silences files that were deleted but are still held open.
constexpr std::uint32_t watchFlags = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Reads per wake-up; more events wait for the next one, so a flood never holds the loop for long.
constexpr int maxReadsPerWakeUp = 16;

const PathRules& rules() {
    return posixPathRules();
}

// The name as text, or nothing when it is not valid UTF-8 (such names cannot be indexed).
std::optional<QString> decodeName(const QByteArray& name) {
    // Stateless makes a sequence cut off at the end of the name count as an error instead of being
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(name);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The prefix must end at a separator: "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc", whose
// character at index 4 is "c". A folder that ends in a slash, such as "/", already includes the
// separator.
bool isSameOrBelow(const QString& folder, const QString& path) {
    if (!path.startsWith(folder)) {
        return false;
    }
    return path.size() == folder.size() || folder.endsWith(QLatin1Char('/')) ||
           path[folder.size()] == QLatin1Char('/');
}

// The folders directly inside a folder that a walk goes into: no links, nothing the index skips,
// no names without a text form. Stops early once `cancel` is set.
QStringList subfolders(const QString& folder, const std::atomic<bool>& cancel) {
    QStringList found;
    try {
        files::FolderReader reader(folder);
        files::FolderReader::Entry entry;
        while (!cancel.load(std::memory_order_relaxed) && reader.next(entry)) {
            if (entry.kind != files::Kind::folder || !entry.validName) {
                continue;
            }
            QString path = rules().join(folder, entry.name);
            if (!skipPath(path)) {
                found.append(std::move(path));
            }
        }
    } catch (const FileSystemError&) {
        // A folder that vanished or may not be read: what was listed is watched.
    }
    return found;
}

// Never set: the walks of the event loop's thread run to their end.
const std::atomic<bool> neverCancelled{false};

} // namespace

InotifyWatch::InotifyWatch(QString root, WatchSink sink, std::optional<int> watchLimit)
    : root_(rules().normalize(root)), sink_(std::move(sink)) {
    const QString action = QStringLiteral("Cannot watch folder");
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        if (error == EMFILE && sink_.onNotice) {
            // The user's programs hold as many watchers as the system allows: this root goes
            // unwatched, which the user must hear of rather than miss its changes silently.
            sink_.onNotice(QStringLiteral("Cannot watch ") + root_ +
                           QStringLiteral(" for changes: too many programs watch folders. Raise the system "
                                          "setting fs.inotify.max_user_instances to watch it."));
        }
        throw FileSystemError(action, root, error);
    }
    watches_.fd = fd_;
    watches_.limit = watchLimit;
    int error = 0;
    const Added added = watches_.add(root_, error);
    if (added != Added::added) {
        ::close(fd_);
        fd_ = -1;
        if (added == Added::full) {
            _limitReached();
            _deliverNotice(sink_);
        }
        throw FileSystemError(action, root, error == 0 ? ENOTDIR : error);
    }
    rootWd_ = watches_.wds.value(root_);

    // The walk below the root starts from the watches made so far and hands its own back when it
    // ends; nothing reads the event queue before, so every event meets the watches it belongs to.
    setup_ = std::make_unique<Setup>();
    setup_->watches = watches_;
    context_.reset(new QObject());
    const auto walk = [setup = setup_.get(), context = context_.get(), root = root_, alive = alive_, this] {
        try {
            setup->full = !setup->watches.addTrees(subfolders(root, setup->cancel), setup->cancel);
        } catch (...) {
            // Out of memory: the folders watched so far stay watched.
        }
        QMetaObject::invokeMethod(
            context,
            [this, alive] {
                if (*alive) {
                    _finishSetup();
                }
            },
            Qt::QueuedConnection);
    };
    try {
        setupThread_ = std::thread(walk);
    } catch (const std::system_error&) {
        walk(); // no thread to be had: the walk runs here, its result still arrives through the loop
    }
}

InotifyWatch::~InotifyWatch() {
    *alive_ = false;
    if (setup_) {
        setup_->cancel = true;
    }
    // The walk uses the inotify instance: it ends (at the next folder) before the instance is closed.
    if (setupThread_.joinable()) {
        setupThread_.join();
    }
    if (notifier_) {
        notifier_->setEnabled(false);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void InotifyWatch::_finishSetup() {
    if (setupThread_.joinable()) {
        setupThread_.join(); // done but for its return
    }
    watches_ = std::move(setup_->watches);
    const bool full = setup_->full;
    setup_.reset();
    ready_ = true;

    notifier_.reset(new QSocketNotifier(fd_, QSocketNotifier::Read));
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { _onReadable(); });
    if (full) {
        _limitReached();
        const WatchSink sink = sink_; // the call may destroy this subscription, and sink_ with it
        _deliverNotice(sink);
    }
}

InotifyWatch::Added InotifyWatch::Watches::add(const QString& folder, int& error) {
    if (limit && paths.size() >= *limit) {
        error = ENOSPC;
        return Added::full;
    }
    const QByteArray native = QFile::encodeName(folder);
    const int wd = ::inotify_add_watch(fd, native.constData(), watchedEvents | watchFlags);
    if (wd < 0) {
        error = errno;
        return error == ENOSPC ? Added::full : Added::refused;
    }
    if (paths.contains(wd)) {
        // The same folder reached a second way (a bind mount), or seen by the walk below the root
        // before its creation was read: walked once only.
        return Added::known;
    }
    paths.insert(wd, folder);
    wds.insert(folder, wd);
    return Added::added;
}

bool InotifyWatch::Watches::addTrees(QStringList stack, const std::atomic<bool>& cancel) {
    while (!stack.isEmpty() && !cancel.load(std::memory_order_relaxed)) {
        const QString folder = stack.takeLast();
        int error = 0;
        switch (add(folder, error)) {
        case Added::added:
            stack.append(subfolders(folder, cancel));
            break;
        case Added::full:
            unwatched.append(folder);
            unwatched.append(stack);
            return false;
        case Added::known:
        case Added::refused:
            break;
        }
    }
    return true;
}

void InotifyWatch::_watchFolders(QStringList stack) {
    if (!watches_.addTrees(std::move(stack), neverCancelled)) {
        _limitReached();
    }
}

void InotifyWatch::_forgetTree(const QString& folder, bool removeWatches) {
    watches_.unwatched.removeIf([&folder](const QString& path) { return isSameOrBelow(folder, path); });
    for (auto it = watches_.wds.begin(); it != watches_.wds.end();) {
        if (!isSameOrBelow(folder, it.key())) {
            ++it;
            continue;
        }
        if (removeWatches) {
            ::inotify_rm_watch(fd_, it.value());
        }
        watches_.paths.remove(it.value());
        it = watches_.wds.erase(it);
    }
}

void InotifyWatch::_moveTree(const QString& from, const QString& to) {
    _forgetTree(to, false); // a folder that the move replaced
    QList<std::pair<QString, int>> moved;
    for (auto it = watches_.wds.begin(); it != watches_.wds.end();) {
        if (isSameOrBelow(from, it.key())) {
            moved.append({to + it.key().mid(from.size()), it.value()});
            it = watches_.wds.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [path, wd] : moved) {
        watches_.wds.insert(path, wd);
        watches_.paths.insert(wd, path);
    }
    for (QString& path : watches_.unwatched) {
        if (isSameOrBelow(from, path)) {
            path = to + path.mid(from.size());
        }
    }
}

std::optional<std::int64_t> InotifyWatch::watchLimit() const {
    if (watches_.limit) {
        return *watches_.limit;
    }
    QFile setting(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!setting.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 limit = setting.read(32).trimmed().toLongLong(&ok);
    return ok && limit > 0 ? std::optional<std::int64_t>(limit) : std::nullopt;
}

// Only marks the notice, once per subscription; _deliverNotice makes the sink call where the
// caller can still stop.
void InotifyWatch::_limitReached() {
    if (!noticeGiven_) {
        noticeGiven_ = true;
        noticeDue_ = true;
    }
}

// Gives false when the sink call destroyed this object; the caller must then return without
// touching a member. For the same reason the due flag is cleared before the call.
bool InotifyWatch::_deliverNotice(const WatchSink& sink) {
    if (!noticeDue_) {
        return true;
    }
    noticeDue_ = false;
    const auto alive = alive_;
    if (sink.onNotice) {
        sink.onNotice(QStringLiteral("Too many folders to watch in ") + root_ +
                      QStringLiteral(": changes in some of them will be missed. Raise the system setting "
                                     "fs.inotify.max_user_watches to watch them all."));
    }
    return *alive;
}

// False means the descriptor has failed or ended; an empty queue or the read cap gives true.
// Events read before a failure stay in the list.
bool InotifyWatch::_readAll(std::vector<RawEvent>& events) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int reads = 0; reads < maxReadsPerWakeUp; ++reads) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (length == 0) {
            return false;
        }
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            RawEvent raw{event->wd, event->mask, event->cookie, {}};
            if (event->len > 0) {
                raw.name = QByteArray(event->name); // NUL-terminated within its padded length
            }
            events.push_back(std::move(raw));
            // The length includes the padding: a 16-byte header with "a.txt" padded to 16 bytes
            // advances 32.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return true;
}

// The ended_ flag makes onEnded fire once, and it is set first because the call may destroy this
// object. The sink is the caller's copy for that reason too.
void InotifyWatch::_end(const WatchSink& sink) {
    if (ended_) {
        return;
    }
    ended_ = true;
    notifier_->setEnabled(false);
    if (sink.onEnded) {
        sink.onEnded();
    }
}

void InotifyWatch::_onReadable() {
    if (ended_) {
        return;
    }
    // Copies: a sink call may destroy this subscription, and with it sink_ and alive_.
    const WatchSink sink = sink_;
    const auto alive = alive_;
    const auto report = [&sink, &alive](FileEvent event) {
        if (sink.onEvent) {
            sink.onEvent(event);
        }
        return *alive;
    };

    std::vector<RawEvent> events;
    const bool readable = _readAll(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const RawEvent& raw = events[i];
        if ((raw.mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) != 0) {
            // Lost events or a file system gone: only a new walk can tell what the tree holds.
            _end(sink);
            return;
        }
        const auto known = watches_.paths.constFind(raw.wd);
        if (known == watches_.paths.cend()) {
            continue; // a watch already forgotten
        }
        if (raw.wd == rootWd_ && (raw.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            _end(sink);
            return;
        }
        if ((raw.mask & IN_IGNORED) != 0) {
            // The kernel dropped the watch (its folder was deleted).
            if (watches_.wds.value(*known, -1) == raw.wd) {
                watches_.wds.remove(*known);
            }
            watches_.paths.erase(known);
            continue;
        }
        if (raw.name.isEmpty()) {
            continue; // about a watched folder itself; its parent reports what matters
        }
        const std::optional<QString> name = decodeName(raw.name);
        if (!name) {
            // The index cannot carry the item, but its folder's listing tells the user about it:
            // the folder is reported changed, through a stand-in name that nothing is done with.
            // (A move from such a name pairs with nothing; its arrival is a creation of its own.)
            if ((raw.mask & (IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) !=
                    0 &&
                !report({FileEvent::Kind::modified, rules().join(*known, QStringLiteral("\uFFFD")), false,
                         std::nullopt})) {
                return;
            }
            continue;
        }
        const QString path = rules().join(*known, *name);
        const bool isFolder = (raw.mask & IN_ISDIR) != 0;

        if ((raw.mask & IN_MOVED_FROM) != 0) {
            std::optional<QString> destination;
            if (i + 1 < events.size() && (events[i + 1].mask & IN_MOVED_TO) != 0 &&
                events[i + 1].cookie == raw.cookie) {
                const RawEvent& to = events[++i];
                const auto toFolder = watches_.paths.constFind(to.wd);
                const std::optional<QString> toName = decodeName(to.name);
                if (toFolder != watches_.paths.cend() && toName) {
                    destination = rules().join(*toFolder, *toName);
                }
            }
            if (isFolder) {
                if (destination && !skipPath(*destination)) {
                    _moveTree(path, *destination);
                } else {
                    _forgetTree(path, true);
                }
            }
            if (!report({FileEvent::Kind::moved, path, isFolder, destination})) {
                return;
            }
        } else if ((raw.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            if (isFolder && !skipPath(path)) {
                _watchFolders({path});
                if (!_deliverNotice(sink)) {
                    return;
                }
            }
            if (!report({FileEvent::Kind::created, path, isFolder, std::nullopt})) {
                return;
            }
        } else if ((raw.mask & IN_DELETE) != 0) {
            if (isFolder) {
                _forgetTree(path, false);
            }
            if (!report({FileEvent::Kind::deleted, path, isFolder, std::nullopt})) {
                return;
            }
        } else if ((raw.mask & (IN_MODIFY | IN_ATTRIB)) != 0) {
            if (!report({FileEvent::Kind::modified, path, isFolder, std::nullopt})) {
                return;
            }
        }
    }
    if (!readable) {
        _end(sink);
    }
}

bool nativeWatchSupported() {
    static const bool supported = [] {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Only ENOSYS means that the kernel lacks inotify; a failure such as EMFILE is about
        // current use and must not be remembered as unsupported.
        return errno != ENOSYS;
    }();
    return supported;
}

// A root that cannot be watched surfaces as a FileSystemError from the constructor, not as a null
// pointer.
std::unique_ptr<WatchSubscription> startNativeWatch(const QString& root, WatchSink sink) {
    return std::make_unique<InotifyWatch>(root, std::move(sink));
}

} // namespace quillbox
