// The part of the runner that stands in for change notifications the system refuses: once it
// will not watch more folders, every root's folders are compared now and then with how they were
// last seen, and the folders that changed are indexed again.
#include "engine/runner.h"

#include "core/worker.h"
#include "index/indexer.h"

namespace quillbox {

void AgentRunner::_onWatchNotice(const QString& notice) {
    _emit(latest_.state, {.activity = notice});
    if (rescanTimer_ || !running_) {
        return;
    }
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(options_.unwatchedRescanInterval).count();
    // Said in the status for as long as the engine runs.
    watchNotices_.append(notice + QStringLiteral(" Until then, Pellomar looks for changes in the folders it "
                                                 "cannot watch every %1 minutes.")
                                      .arg(std::max<qint64>(minutes, 1)));
    _emit(latest_.state);
    rescanTimer_ =
        options_.clock->startRepeating(options_.unwatchedRescanInterval, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->_startBusy([raw = self.get()] { return raw->_rescanUnwatched(); });
            }
        });
    // How the folders look now: the first comparison is made against it.
    _startBusy([this] { return _rescanUnwatched(); });
}

QCoro::Task<void> AgentRunner::_rescanUnwatched() {
    const auto self = shared_from_this();
    if (rescanning_) {
        co_return; // the last one has not ended yet
    }
    rescanning_ = true;
    qsizetype updated = 0;
    for (const QString& root : _presentRoots()) {
        if (!running_) {
            break;
        }
        const auto signing = [](std::shared_ptr<const Sandbox> sandbox, QString folder) {
            return folderSignatures(*sandbox, folder);
        };
        auto walking = startOnWorker(QThreadPool::globalInstance(), signing, sandbox_, root);
        auto outcome = co_await walking;
        if (outcome.failure) {
            continue;
        }
        FolderSignatures now = outcome.take();
        const auto before = signatures_.constFind(root);
        bool sent = true;
        if (before != signatures_.cend()) {
            for (const QString& folder : changedFolders(*before, now)) {
                try {
                    auto listing = indexer_->indexPath(folder, false);
                    co_await std::move(listing);
                    ++updated;
                } catch (...) {
                    sent = false; // compared again next time
                }
            }
        }
        if (sent) {
            signatures_.insert(root, std::move(now));
        }
    }
    rescanning_ = false;
    if (updated > 0 && running_) {
        _emit(latest_.state, {.activity = QStringLiteral("Updated %1 folder%2 that cannot be watched")
                                              .arg(updated)
                                              .arg(updated == 1 ? QString() : QStringLiteral("s"))});
    }
}

} // namespace quillbox
