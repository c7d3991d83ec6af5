#pragma once

#include "core/qobject_ptr.h"
#include "index/watcher.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace quillbox {

// Change notifications for one folder tree through inotify: one inotify instance per tree, a watch on
// every folder of it (added as folders are created or moved in, never inside folders that the index
// skips), read on the event loop through a QSocketNotifier.
//
// The root is watched at once; the folders below it are walked and watched on a thread of the
// subscription's own, so that a large tree never holds up the event loop. Until that walk is done the
// kernel keeps every event in its queue: none is read, and none reaches the sink, before the walk's
// watches are known.
//
// An item whose name is not valid UTF-8 shows as a modified file named U+FFFD in its folder, so that
// the folder is listed again (and the item counted among those the index cannot carry).
//
// Moves inside the tree are paired by their cookie into one moved event with its destination; a move
// out of the tree is a moved event without one, a move into it a created event. A lost event queue,
// the root's deletion or move, and the unmounting of its file system end the subscription. When the
// kernel refuses more watches (fs.inotify.max_user_watches) the tree keeps the watches it has and
// the sink hears a notice naming the setting.
class InotifyWatch final : public WatchSubscription {
public:
    // `watchLimit` stands in for the kernel's limit in tests: a watch beyond it is refused as the
    // kernel refuses one beyond fs.inotify.max_user_watches.
    InotifyWatch(QString root, WatchSink sink, std::optional<int> watchLimit = std::nullopt);
    ~InotifyWatch() override;
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Whether the folders below the root are watched: the walk that adds their watches has ended and
    // events are being read. Until then watchCount() counts the root only.
    bool ready() const noexcept { return ready_; }

    // The number of folders being watched.
    qsizetype watchCount() const noexcept { return watches_.paths.size(); }

    // The outermost folders the kernel would not watch, in the order refused; known once ready().
    QStringList unwatchedFolders() const override { return watches_.unwatched; }
    // The stand-in limit, or fs.inotify.max_user_watches as the kernel says it now.
    std::optional<std::int64_t> watchLimit() const override;

private:
    struct RawEvent {
        int wd;
        std::uint32_t mask;
        std::uint32_t cookie;
        QByteArray name;
    };

    enum class Added { added, known, refused, full };

    // The watches of the tree, both ways round. The walk below the root fills its own on its thread
    // and hands them over when it ends; the event loop's thread keeps them current from then on.
    struct Watches {
        int fd = -1;
        std::optional<int> limit;
        QHash<int, QString> paths; // watch descriptor -> folder
        QHash<QString, int> wds;   // folder -> watch descriptor
        // The outermost folders left unwatched once the kernel refused more watches; nothing
        // below them is watched either.
        QStringList unwatched;

        Added add(const QString& folder, int& error);
        // Watches these folders and every folder below them that is not skipped; false when the
        // kernel refused more watches, the folders not watched then noted as unwatched. Gives up,
        // with what it has, once `cancel` is set.
        bool addTrees(QStringList stack, const std::atomic<bool>& cancel);
    };

    // The walk that watches the folders below the root, shared with its thread.
    struct Setup {
        std::atomic<bool> cancel{false};
        Watches watches;
        bool full = false;
    };

    // Takes the walk's watches over, gives the limit notice if it is due and starts reading events.
    void _finishSetup();

    void _onReadable();
    // False when the queue could not be read and the subscription must end.
    bool _readAll(std::vector<RawEvent>& events);
    // Tells the sink that the subscription ended; nothing of this object may be used afterwards.
    void _end(const WatchSink& sink);

    // Watches a folder that appeared and everything below it, until the kernel refuses more watches.
    void _watchFolders(QStringList stack);
    // Forgets the watches of the folder and everything below it; asks the kernel to drop them too
    // when they still exist (a folder moved away rather than deleted).
    void _forgetTree(const QString& folder, bool removeWatches);
    void _moveTree(const QString& from, const QString& to);
    // The notice about the watch limit is due, once per subscription; _deliverNotice gives it and
    // returns false when the sink call destroyed the subscription.
    void _limitReached();
    bool _deliverNotice(const WatchSink& sink);

    QString root_;
    WatchSink sink_;
    int fd_ = -1;
    int rootWd_ = -1;
    Watches watches_;
    LaterPtr<QSocketNotifier> notifier_;
    // Receives the setup's result on the event loop's thread.
    LaterPtr<QObject> context_;
    std::unique_ptr<Setup> setup_;
    std::thread setupThread_;
    bool ready_ = false;
    bool noticeGiven_ = false;
    bool noticeDue_ = false;
    bool ended_ = false;
    // Cleared by the destructor, so a handler can tell that a sink call destroyed the subscription.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillbox
