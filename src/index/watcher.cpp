#include "index/watcher.h"

#include "core/errors.h"
#include "core/qobject_ptr.h"
#include "files/disk.h"
#include "files/file_system.h"
#include "files/path_rules.h"
#include "index/indexer.h"
#include "index/log.h"

#include <QSet>
#include <QTimer>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace quillbox {

namespace {

const PathRules& rules() {
    return nativePathRules();
}

// A set of paths that keeps the order in which paths were first added. Membership is decided by the
// platform's comparison key, so on Windows two spellings of one path count once.
class PathSet {
public:
    void insert(const QString& path) {
        QString key = rules().comparisonKey(path);
        // The first spelling added is the one handed out later; a second with the same key is
        // dropped.
        if (!keys_.contains(key)) {
            keys_.insert(std::move(key));
            paths_.append(path);
        }
    }
    bool contains(const QString& path) const { return keys_.contains(rules().comparisonKey(path)); }
    const QSet<QString>& keys() const noexcept { return keys_; }
    const QStringList& paths() const noexcept { return paths_; }
    qsizetype size() const noexcept { return paths_.size(); }

private:
    QSet<QString> keys_;
    QStringList paths_;
};

// Whether a folder above the (normalised) path is among the keys. A few keys are each compared
// with the path; many are looked up folder by folder upwards, which ends at the first one found
// (a deep path costs its depth times its length that way, so a few keys are never walked to).
bool hasAncestorIn(const QString& path, const QSet<QString>& keys) {
    constexpr qsizetype fewKeys = 16;
    if (keys.size() <= fewKeys) {
        const QString key = rules().comparisonKey(path);
        return std::any_of(keys.begin(), keys.end(),
                           [&](const QString& folder) { return rules().isWithin(folder, key); });
    }
    QString current = rules().comparisonKey(path);
    for (;;) {
        QString parent = rules().dirname(current);
        if (parent == current) {
            return false;
        }
        if (keys.contains(parent)) {
            return true;
        }
        current = std::move(parent);
    }
}

} // namespace

bool skippedBelow(const QString& root, const QString& path) {
    return skippedBelow(root, path, QString());
}

bool skippedBelow(const QString& root, const QString& path, const QString& clean) {
    QString current = rules().normalize(path);
    while (rules().isWithin(root, current)) {
        // At or above a path whose folders up to the root are known not to be skipped.
        if (!clean.isEmpty() && rules().equalsOrIsWithin(current, clean)) {
            return false;
        }
        if (skipPath(current)) {
            return true;
        }
        QString parent = rules().dirname(current);
        if (parent == current) {
            break;
        }
        current = std::move(parent);
    }
    return false;
}

struct RootWatcher::State : std::enable_shared_from_this<State> {
    struct Watched {
        // `root` is the spelling the caller gave and identifies the subscription in `watch` and
        // `restart`; `normalized` is the form that event paths are compared with.
        QString root;
        QString normalized;
        std::unique_ptr<WatchSubscription> subscription;
    };

    OnChanges onChanges;
    RootWatcherOptions options;
    std::vector<Watched> watchers; // in the order the subscriptions were made
    std::map<QString, std::unique_ptr<OneShotTimer>> restarts;
    QStringList wanted; // the roots of the last watch()
    PathSet folders;
    PathSet newFolders;
    PathSet removed;
    std::unique_ptr<OneShotTimer> quietTimer;
    bool busy = false;
    bool noticeGiven = false;
    QString lastClean; // the last path found not skipped, as skippedBelow's `clean`

    bool isWatched(const QString& root) const {
        for (const Watched& watched : watchers) {
            if (watched.root == root) {
                return true;
            }
        }
        return false;
    }

    void watch(const QStringList& roots) {
        QStringList wanted;
        for (const QString& root : roots) {
            if (!wanted.contains(root)) {
                wanted.append(root);
            }
        }
        this->wanted = wanted;
        std::erase_if(watchers, [&wanted](const Watched& watched) { return !wanted.contains(watched.root); });
        std::erase_if(restarts, [&wanted](const auto& entry) { return !wanted.contains(entry.first); });
        for (const QString& root : wanted) {
            if (!isWatched(root)) {
                startWatching(root);
            }
        }
    }

    void startWatching(const QString& root) {
        // When `watch` names a root that is still waiting for its restart, it is subscribed now
        // and the waiting timer is dropped.
        restarts.erase(root);
        // The sink holds only weak references. The state owns the subscription and the
        // subscription holds the sink, so a shared pointer here would form a cycle that keeps all
        // of them alive.
        const std::weak_ptr<State> weak = weak_from_this();
        WatchSink sink;
        sink.onEvent = [weak](const FileEvent& event) {
            if (const auto self = weak.lock()) {
                self->add(event);
            }
        };
        sink.onEnded = [weak, root] {
            if (const auto self = weak.lock()) {
                self->restart(root);
            }
        };
        sink.onNotice = [weak](const QString& text) {
            if (const auto self = weak.lock()) {
                self->notice(text);
            }
        };
        try {
            auto subscription = options.backend(root, std::move(sink));
            if (subscription) {
                watchers.push_back({root, rules().normalize(root), std::move(subscription)});
            }
        } catch (const FileSystemError&) {
            // Left unwatched until the next watch().
        }
    }

    // The subscription of `root` ended: it gets one more try after the restart delay.
    void restart(const QString& root) {
        std::unique_ptr<WatchSubscription> ended;
        for (auto it = watchers.begin(); it != watchers.end(); ++it) {
            if (it->root == root) {
                ended = std::move(it->subscription);
                watchers.erase(it);
                break;
            }
        }
        if (!ended) {
            return;
        }
        qCInfo(indexLog).noquote() << "The watch on" << root << "ended; it starts again in"
                                   << options.restartDelay.count() << "ms";
        restarts[root] = options.timers(options.restartDelay, [this, root] { restartDue(root); });
    }

    void restartDue(const QString& root) {
        // The timer's callback holds no reference to the state, so this one keeps the state alive
        // until the function returns.
        const auto guard = shared_from_this();
        // Destroyed when this returns; the timer itself tolerates that.
        std::unique_ptr<OneShotTimer> timer;
        if (const auto it = restarts.find(root); it != restarts.end()) {
            timer = std::move(it->second);
            restarts.erase(it);
        }
        // If the folder is missing or subscribing fails, no further timer is set, and the root
        // stays unwatched until `watch` is called again.
        if (!isWatched(root) && folderExists(root)) {
            startWatching(root);
            if (isWatched(root)) {
                // What changed while no subscription listened (the lost events, the restart delay)
                // is known only to a walk of the whole tree: the root is handed over as a new folder.
                newFolders.insert(rules().normalize(root));
                quietTimer.reset();
                startQuietTimer();
            }
        }
    }

    void notice(const QString& text) {
        if (noticeGiven) {
            return;
        }
        noticeGiven = true;
        qCInfo(indexLog).noquote() << text;
        if (options.onNotice) {
            options.onNotice(text);
        }
    }

    // The first watched root that is or contains the path.
    const Watched* rootOf(const QString& path) const {
        for (const Watched& watched : watchers) {
            // With nested roots the earliest subscription wins. If /a was subscribed before /a/b,
            // then /a/b/c belongs to /a, and `ignored` tests /a/b against `skipPath` too.
            if (rules().equalsOrIsWithin(watched.normalized, path)) {
                return &watched;
            }
        }
        return nullptr;
    }

    bool isRootItself(const QString& path) const {
        for (const Watched& watched : watchers) {
            if (rules().same(watched.normalized, path)) {
                return true;
            }
        }
        return false;
    }

    bool ignored(const QString& path, bool isFolder) {
        const Watched* watched = rootOf(path);
        return watched == nullptr || skippedBelowHere(watched->normalized, path) ||
               (options.excluded && options.excluded(path, isFolder));
    }

    // skippedBelow, remembering the last path found not skipped: the events of one tree come
    // folder after folder along its branches (a deep tree made or removed), and each then stops
    // at the folder of the one before instead of walking up to the root again.
    bool skippedBelowHere(const QString& root, const QString& path) {
        if (skippedBelow(root, path, lastClean)) {
            return true;
        }
        lastClean = rules().normalize(path);
        return false;
    }

    void add(const FileEvent& event) {
        const QString path = rules().normalize(event.path);
        if (isRootItself(path)) {
            return;
        }
        const bool pathIgnored = ignored(path, event.isFolder);
        switch (event.kind) {
        case FileEvent::Kind::created:
            if (pathIgnored) {
                return;
            }
            folders.insert(rules().dirname(path));
            if (event.isFolder) {
                newFolders.insert(path);
            }
            break;
        case FileEvent::Kind::modified:
            if (pathIgnored) {
                return;
            }
            if (!event.isFolder) {
                folders.insert(rules().dirname(path));
            }
            break;
        case FileEvent::Kind::deleted:
            if (pathIgnored) {
                return;
            }
            removed.insert(path);
            folders.insert(rules().dirname(path));
            break;
        case FileEvent::Kind::moved: {
            std::optional<QString> destination;
            if (event.destination) {
                destination = rules().normalize(*event.destination);
                if (ignored(*destination, event.isFolder)) {
                    destination.reset();
                }
            }
            // An item moved out of an ignored place (restored from a trash folder or a recycle bin)
            // still arrives at its destination.
            if (pathIgnored && !destination) {
                return;
            }
            if (!pathIgnored) {
                removed.insert(path);
                folders.insert(rules().dirname(path));
            }
            if (destination) {
                folders.insert(rules().dirname(*destination));
                if (event.isFolder) {
                    newFolders.insert(*destination);
                }
            }
            break;
        }
        }
        quietTimer.reset();
        if (folders.size() + newFolders.size() < options.maxPending) {
            startQuietTimer();
        } else {
            flush();
        }
    }

    void startQuietTimer() {
        quietTimer = options.timers(options.quietPeriod, [this] { flush(); });
    }

    QCoro::Task<void> flush() {
        const auto guard = shared_from_this();
        if (busy) {
            startQuietTimer();
            co_return;
        }
        QStringList removedNow;
        for (const QString& path : removed.paths()) {
            if (!folders.contains(path) && !newFolders.contains(path) &&
                files::kindOf(path) == files::Kind::missing) {
                removedNow.append(path);
            }
        }
        QStringList outermost;
        QSet<QString> outermostKeys;
        for (const QString& path : newFolders.paths()) {
            if (!hasAncestorIn(path, newFolders.keys())) {
                outermost.append(path);
                outermostKeys.insert(rules().comparisonKey(path));
            }
        }
        QStringList changed;
        for (const QString& path : folders.paths()) {
            if (!outermostKeys.contains(rules().comparisonKey(path)) && !hasAncestorIn(path, outermostKeys)) {
                changed.append(path);
            }
        }
        folders = {};
        newFolders = {};
        removed = {};
        lastClean.clear(); // the skip rules may have changed by the next batch
        FolderChanges batch{std::move(changed), std::move(outermost), std::move(removedNow)};
        if (batch.isEmpty()) {
            co_return;
        }
        busy = true;
        try {
            auto pending = onChanges(std::move(batch));
            co_await std::move(pending);
        } catch (...) {
            // The engine had its say about this batch; its changes are not collected again.
        }
        busy = false;
    }

    void stop() {
        quietTimer.reset();
        restarts.clear();
        wanted.clear();
        std::vector<Watched> ended = std::move(watchers);
        watchers.clear();
    }
};

RootWatcher::RootWatcher(OnChanges onChanges, RootWatcherOptions options)
    : state_(std::make_shared<State>()) {
    state_->onChanges = std::move(onChanges);
    state_->options = std::move(options);
    if (!state_->options.timers) {
        state_->options.timers = realTimers();
    }
    if (!state_->options.backend) {
        state_->options.backend = &startNativeWatch;
    }
}

RootWatcher::~RootWatcher() {
    // Releasing `state_` isn't enough: a running `flush` may hold the state, and its subscriptions
    // and timers would go on working without a watcher.
    state_->stop();
}

bool RootWatcher::supported() {
    return nativeWatchSupported();
}

void RootWatcher::watch(const QStringList& roots) {
    state_->watch(roots);
}

void RootWatcher::add(const FileEvent& event) {
    state_->add(event);
}

QCoro::Task<void> RootWatcher::flush() {
    return state_->flush();
}

QCoro::Task<void> RootWatcher::stop() {
    // Nothing is awaited here, so a hand-over in progress isn't waited for and may finish later.
    state_->stop();
    co_return;
}

bool RootWatcher::busy() const noexcept {
    return state_->busy;
}

QStringList RootWatcher::watchedRoots() const {
    QStringList roots;
    for (const auto& watched : state_->watchers) {
        roots.append(watched.root);
    }
    return roots;
}

UnwatchedFolders RootWatcher::unwatched() const {
    UnwatchedFolders unwatched;
    for (const QString& root : state_->wanted) {
        if (!state_->isWatched(root) && !state_->restarts.contains(root)) {
            unwatched.folders.append(root);
        }
    }
    for (const auto& watched : state_->watchers) {
        const QStringList folders = watched.subscription->unwatchedFolders();
        if (!folders.isEmpty()) {
            unwatched.folders.append(folders);
            if (!unwatched.watchLimit) {
                unwatched.watchLimit = watched.subscription->watchLimit();
            }
        }
    }
    return unwatched;
}

} // namespace quillbox
