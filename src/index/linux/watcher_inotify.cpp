/*
 * Watches a folder tree through one inotify descriptor, with one watch per folder because inotify
 * reports only a folder's direct children. Two maps, watch number to path and path to watch
 * number, change along with the tree, so that an event's number and name give a full path. A
 * wake-up drains the descriptor into a list, then turns the raw events into sink calls in order,
 * adjusting the watches before a folder's arrival, move or deletion is reported. Lost events, an
 * unmount, a read failure or the loss of the root end the subscription. A sink call may destroy
 * the object, so the code after one checks the shared alive_ flag.
 */
#include "index/linux/watcher_inotify.h"

#include "core/errors.h"
#include "files/file_system.h"
#include "files/path_rules.h"
#include "index/indexer.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <sys/inotify.h>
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
// no names without a text form.
QStringList subfolders(const QString& folder) {
    QStringList found;
    try {
        files::FolderReader reader(folder);
        files::FolderReader::Entry entry;
        while (reader.next(entry)) {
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

} // namespace

InotifyWatch::InotifyWatch(QString root, WatchSink sink, std::optional<int> watchLimit)
    : root_(rules().normalize(root)), sink_(std::move(sink)), watchLimit_(watchLimit) {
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
    int error = 0;
    const Added added = _addWatch(root_, error);
    // The root must be watched, unlike the folders below it, whose failures are tolerated. The
    // destructor does not run when a constructor throws, so the descriptor is closed here.
    if (added != Added::added) {
        ::close(fd_);
        fd_ = -1;
        if (added == Added::full) {
            _limitReached();
            _deliverNotice(sink_);
        }
        throw FileSystemError(action, root, error == 0 ? ENOTDIR : error);
    }
    rootWd_ = wds_.value(root_);
    _watchFolders(subfolders(root_));
    _deliverNotice(sink_);

    // Events that occur while the tree is being walked queue in the kernel and are handled once
    // the notifier is active.
    notifier_.reset(new QSocketNotifier(fd_, QSocketNotifier::Read));
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { _onReadable(); });
}

// Clearing the flag tells an _onReadable or _deliverNotice still on the call stack to stop
// touching members. The notifier is disabled before its descriptor is closed.
InotifyWatch::~InotifyWatch() {
    *alive_ = false;
    if (notifier_) {
        notifier_->setEnabled(false);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

InotifyWatch::Added InotifyWatch::_addWatch(const QString& folder, int& error) {
    // A configured limit poses as the kernel's own ENOSPC, so both take the same path through the
    // callers.
    if (watchLimit_ && paths_.size() >= *watchLimit_) {
        error = ENOSPC;
        return Added::full;
    }
    const QByteArray native = QFile::encodeName(folder);
    // For a folder this descriptor already watches, the kernel returns the existing number, which
    // the lookup below relies on.
    const int wd = ::inotify_add_watch(fd_, native.constData(), watchedEvents | watchFlags);
    if (wd < 0) {
        error = errno;
        return error == ENOSPC ? Added::full : Added::refused;
    }
    if (paths_.contains(wd)) {
        // The same folder reached a second way (a bind mount): walked once only.
        return Added::known;
    }
    paths_.insert(wd, folder);
    wds_.insert(folder, wd);
    return Added::added;
}

void InotifyWatch::_watchFolders(QStringList stack) {
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        int error = 0;
        switch (_addWatch(folder, error)) {
        case Added::added:
            // Listed only after its watch is in place: a subfolder made in between shows up in the
            // listing, as an event or both, and a second attempt to add it gives known.
            stack.append(subfolders(folder));
            break;
        case Added::full:
            // Further folders would meet the same limit, so the whole walk stops; watches already
            // added stay.
            _limitReached();
            return;
        case Added::known:
        case Added::refused:
            break;
        }
    }
}

// Pass true for removeWatches when the folder lives on outside the tree, since the kernel would
// keep reporting on it. A deleted folder's watches are dropped by the kernel itself. Events still
// queued for a forgotten number find no path and are skipped.
void InotifyWatch::_forgetTree(const QString& folder, bool removeWatches) {
    for (auto it = wds_.begin(); it != wds_.end();) {
        if (!isSameOrBelow(folder, it.key())) {
            ++it;
            continue;
        }
        if (removeWatches) {
            ::inotify_rm_watch(fd_, it.value());
        }
        paths_.remove(it.value());
        it = wds_.erase(it);
    }
}

// A watch follows the folder and not its name, so the numbers stay valid and only paths change.
// Moving "/a/b" to "/a/c" turns "/a/b/d" into "/a/c" plus mid(4), "/d". The target is cleared
// first, or the clearing would drop the new entries.
void InotifyWatch::_moveTree(const QString& from, const QString& to) {
    _forgetTree(to, false); // a folder that the move replaced
    // Collected first, because inserting during the loop could invalidate the iterator.
    QList<std::pair<QString, int>> moved;
    for (auto it = wds_.begin(); it != wds_.end();) {
        if (isSameOrBelow(from, it.key())) {
            moved.append({to + it.key().mid(from.size()), it.value()});
            it = wds_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [path, wd] : moved) {
        wds_.insert(path, wd);
        paths_.insert(wd, path);
    }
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
        // An overflow event carries watch number -1, so this test must come before the lookup,
        // which would skip it.
        if ((raw.mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) != 0) {
            // Lost events or a file system gone: only a new walk can tell what the tree holds.
            _end(sink);
            return;
        }
        const auto known = paths_.constFind(raw.wd);
        if (known == paths_.cend()) {
            continue; // a watch already forgotten
        }
        if (raw.wd == rootWd_ && (raw.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            _end(sink);
            return;
        }
        if ((raw.mask & IN_IGNORED) != 0) {
            // The kernel dropped the watch (its folder was deleted).
            if (wds_.value(*known, -1) == raw.wd) {
                // The path may by now belong to another watch, so its entry goes only while it
                // still gives this number.
                wds_.remove(*known);
            }
            paths_.erase(known);
            continue;
        }
        if (raw.name.isEmpty()) {
            continue; // about a watched folder itself; its parent reports what matters
        }
        const std::optional<QString> name = decodeName(raw.name);
        if (!name) {
            continue;
        }
        // Built before the watches change: the calls below can invalidate the known iterator, so
        // it is not used after this.
        const QString path = rules().join(*known, *name);
        const bool isFolder = (raw.mask & IN_ISDIR) != 0;

        if ((raw.mask & IN_MOVED_FROM) != 0) {
            std::optional<QString> destination;
            // The two halves of a move share a cookie and are paired only when adjacent in this
            // batch. Otherwise the first is reported as a move without destination and the second,
            // when it comes, as a creation.
            if (i + 1 < events.size() && (events[i + 1].mask & IN_MOVED_TO) != 0 &&
                events[i + 1].cookie == raw.cookie) {
                const RawEvent& to = events[++i];
                const auto toFolder = paths_.constFind(to.wd);
                const std::optional<QString> toName = decodeName(to.name);
                if (toFolder != paths_.cend() && toName) {
                    destination = rules().join(*toFolder, *toName);
                }
            }
            if (isFolder) {
                // A folder moved to a skipped name is dropped from the watches like one that left
                // the tree, though the report still names its destination.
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
                // The folder may arrive with subfolders, moved in with it or made before its watch
                // existed, so everything below it is walked.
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
    // Reached only while this object is alive, after the events read before the failure have been
    // reported.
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
