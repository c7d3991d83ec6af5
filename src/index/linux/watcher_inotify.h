#pragma once

#include "core/qobject_ptr.h"
#include "index/watcher.h"

#include <QByteArray>
#include <QHash>
#include <QSocketNotifier>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillbox {

// Change notifications for one folder tree through inotify: one inotify instance per tree, a watch on
// every folder of it (added as folders are created or moved in, never inside folders that the index
// skips), read on the event loop through a QSocketNotifier.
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

    // The number of folders being watched.
    qsizetype watchCount() const noexcept { return paths_.size(); }

private:
    struct RawEvent {
        int wd;
        std::uint32_t mask;
        std::uint32_t cookie;
        QByteArray name;
    };

    void _onReadable();
    // False when the queue could not be read and the subscription must end.
    bool _readAll(std::vector<RawEvent>& events);
    // Tells the sink that the subscription ended; nothing of this object may be used afterwards.
    void _end(const WatchSink& sink);

    enum class Added { added, known, refused, full };
    Added _addWatch(const QString& folder, int& error);
    // Watches these folders and every folder below them that is not skipped, until the kernel
    // refuses more watches.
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
    std::optional<int> watchLimit_;
    int fd_ = -1;
    int rootWd_ = -1;
    LaterPtr<QSocketNotifier> notifier_;
    QHash<int, QString> paths_; // watch descriptor -> folder
    QHash<QString, int> wds_;   // folder -> watch descriptor
    bool noticeGiven_ = false;
    bool noticeDue_ = false;
    bool ended_ = false;
    // Cleared by the destructor, so a handler can tell that a sink call destroyed the subscription.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillbox
