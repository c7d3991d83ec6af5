#pragma once

#include "core/timing.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillbox {

// One condensed batch of changes below the watched roots; each list in the order in which its paths
// were first seen.
struct FolderChanges {
    QStringList folders;    // folders whose direct contents changed, none of them inside a new folder
    QStringList newFolders; // folders that appeared, only the outermost of nested ones
    QStringList removed;    // paths that are gone now

    bool isEmpty() const noexcept { return folders.isEmpty() && newFolders.isEmpty() && removed.isEmpty(); }
    bool operator==(const FolderChanges&) const = default;
};

// One file-system event as a subscription reports it.
struct FileEvent {
    enum class Kind : std::uint8_t { created, modified, deleted, moved };

    Kind kind = Kind::modified;
    QString path;
    bool isFolder = false;
    // Where a moved item went; absent when it left the watched tree.
    std::optional<QString> destination;
};

// What a subscription tells its watcher. All calls come from the event loop's thread.
struct WatchSink {
    std::function<void(const FileEvent&)> onEvent;
    // The subscription has ended (an error, a lost event queue, the root deleted or unmounted); no
    // call follows. Never called from inside the subscription's construction.
    std::function<void()> onEnded;
    // A line for the user: something about watching they should know and can fix.
    std::function<void(const QString&)> onNotice;
};

// The operating system's change notifications for one folder tree. Destroying it ends the
// subscription at once: no call reaches the sink afterwards. It may be destroyed from inside one of
// its own sink calls.
class WatchSubscription {
public:
    virtual ~WatchSubscription() = default;

    // The outermost folders of the tree that are not watched (the system refused more watches),
    // each with everything below it; none when the whole tree is watched.
    virtual QStringList unwatchedFolders() const { return {}; }
    // The system's limit on folder watches, when unwatched folders are due to it.
    virtual std::optional<std::int64_t> watchLimit() const { return std::nullopt; }
};

// Where change notifications do not reach: the outermost folders left unwatched (each with
// everything below it), the roots that could not be watched at all among them.
struct UnwatchedFolders {
    QStringList folders;
    // The system's limit on folder watches, when that is what was reached.
    std::optional<std::int64_t> watchLimit;
};

// Subscribes to every change below `root` (the root given as the caller has it). Fails with a
// FileSystemError when the root cannot be watched at all.
using WatchBackend = std::function<std::unique_ptr<WatchSubscription>(const QString& root, WatchSink sink)>;

// The platform's backend (linux/watcher_inotify.cpp, windows/watcher_directory_changes.cpp).
bool nativeWatchSupported();
std::unique_ptr<WatchSubscription> startNativeWatch(const QString& root, WatchSink sink);

struct RootWatcherOptions {
    // How long the file system must stay quiet before the collected changes are handed over.
    Milliseconds quietPeriod{2000};
    // When the changed and new folders together reach this number they are handed over at once.
    int maxPending = 2000;
    // How long a root whose subscription ended waits before it is watched again; once it is, the
    // whole root is handed over as a new folder, to be walked again.
    Milliseconds restartDelay{5000};
    // The quiet period and the restarts wait on these; the default is the event loop's timers.
    TimerFactory timers;
    // The default is the platform's backend.
    WatchBackend backend;
    // Hears, once per watcher, a line for the user (the platform cannot watch every folder).
    std::function<void(const QString&)> onNotice;
    // Whether the user keeps a path (a file, or a folder when `isFolder`) from the server: its
    // changes are dropped like those of the places the index never looks. None: nothing is.
    std::function<bool(const QString& path, bool isFolder)> excluded;
};

// Keeps the server's index current between scans: subscribes to change notifications for every
// present shared root, collects the changes until the file system has been quiet for a moment,
// condenses them into a FolderChanges batch and hands it to `onChanges`. It never reads files (it
// only asks whether something still exists) and never talks to the server.
//
// Everything runs on the event loop of the thread that made it. A hand-over in progress keeps the
// watcher's state alive until `onChanges` finishes, even when the watcher itself is destroyed.
class RootWatcher {
public:
    using OnChanges = std::function<QCoro::Task<void>(FolderChanges)>;

    explicit RootWatcher(OnChanges onChanges, RootWatcherOptions options = {});
    ~RootWatcher();
    RootWatcher(const RootWatcher&) = delete;
    RootWatcher& operator=(const RootWatcher&) = delete;

    // Whether this platform can deliver change notifications for folders.
    static bool supported();

    // Watches exactly these roots: ends the subscriptions of roots not among them (and their
    // pending restarts) and subscribes to the ones not yet watched, in the given order. A root that
    // cannot be watched is left unwatched until the next call.
    void watch(const QStringList& roots);

    // Records one event: the subscriptions' data handler.
    void add(const FileEvent& event);

    // Hands over what was collected; put off by the quiet period while a hand-over is in progress.
    QCoro::Task<void> flush();

    // Ends every subscription and cancels every timer. What was collected stays, not handed over.
    QCoro::Task<void> stop();

    // True while a batch is being handed over.
    bool busy() const noexcept;

    // The roots with a live subscription, in the order they were subscribed.
    QStringList watchedRoots() const;

    // The folders no subscription watches now: those the subscriptions were refused, and the
    // roots that could not be watched (not those waiting for a restart, which are walked whole
    // once they are watched again).
    UnwatchedFolders unwatched() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Whether `path`, at or below `root`, lies where the index never looks: the path itself or a folder
// above it, up to but not including the root, matches skipPath (the agent's own ".quillbox" items,
// trash and system-metadata folders, desktop.ini and the like).
bool skippedBelow(const QString& root, const QString& path);
// The same, knowing that nothing from the (normalised) path `clean` up to the root is skipped: the
// walk upwards stops at a folder at or above it.
bool skippedBelow(const QString& root, const QString& path, const QString& clean);

} // namespace quillbox
