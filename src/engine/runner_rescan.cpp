// The part of the runner that stands in for change notifications the system refuses: once it
// will not watch more folders, the folders left unwatched (and only those) are compared now and
// then with how they were last seen, and the differences are sent.
#include "engine/runner.h"

#include "core/worker.h"
#include "engine/index_limits.h"
#include "index/indexer.h"

namespace quillbox {

void AgentRunner::_onWatchNotice(const QString& notice) {
    _emit(latest_.state, {.activity = notice});
    if (rescanTimer_ || !running_) {
        return;
    }
    // Said in the status until the folders not watched have been counted.
    watchNotices_.append(notice + QStringLiteral(" Until then, Pellomar looks for changes in the folders it "
                                                 "cannot watch every %1.")
                                      .arg(everyMinutes(_rescanMinutes())));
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

qint64 AgentRunner::_rescanMinutes() const {
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(options_.unwatchedRescanInterval).count();
    return std::max<qint64>(minutes, 1);
}

QStringList AgentRunner::_watchNoticesNow() const {
    if (!unwatchedCounted_) {
        return watchNotices_;
    }
    QStringList notices;
    if (!unwatchedLimit_) {
        notices = watchNotices_; // they tell what to raise; the count does not
    }
    if (unwatchedCount_ > 0) {
        notices.append(unwatchedNotice(unwatchedCount_, unwatchedLimit_, _rescanMinutes()));
    }
    return notices;
}

QCoro::Task<void> AgentRunner::_rescanUnwatched() {
    const auto self = shared_from_this();
    if (rescanning_ || !watcher_) {
        co_return; // the last one has not ended yet
    }
    rescanning_ = true;
    const UnwatchedFolders unwatched = watcher_->unwatched();
    const PathRules& rules = sandbox_->rules();
    QStringList tops;
    for (const QString& folder : unwatched.folders) {
        const std::optional<QString> root = sandbox_->rootOf(rules.normalize(folder));
        if (root && !missing_.contains(*root) && !tops.contains(folder)) {
            tops.append(folder);
        }
    }
    signatures_.removeIf([&tops](const auto& entry) { return !tops.contains(entry.key()); });

    std::int64_t counted = 0;
    qsizetype updated = 0;
    for (const QString& top : tops) {
        if (!running_) {
            break;
        }
        const auto signing = [](std::shared_ptr<const Sandbox> sandbox, QString folder) {
            return folderSignatures(*sandbox, folder);
        };
        auto walking = startOnWorker(QThreadPool::globalInstance(), signing, sandbox_, top);
        auto outcome = co_await walking;
        if (outcome.failure || !running_) {
            continue;
        }
        FolderSignatures now = outcome.take();
        counted += now.size();
        const auto before = signatures_.constFind(top);
        bool sent = true;
        if (before != signatures_.cend()) {
            try {
                // Only what differs: the folders gone, then the listings that changed.
                const QStringList gone = goneFolders(*before, now, rules);
                for (qsizetype start = 0; start < gone.size(); start += removedPathsPerCall) {
                    IndexOptions options;
                    options.removedPaths = gone.mid(start, removedPathsPerCall);
                    auto reporting = api_->index(Json::array(), std::move(options));
                    co_await std::move(reporting);
                    _reached(true);
                }
                for (const QString& folder : changedFolders(*before, now)) {
                    auto listing =
                        indexer_->indexPath(folder, false, [this](std::int64_t) { _reached(true); });
                    co_await std::move(listing);
                    ++updated;
                }
            } catch (...) {
                sent = false; // compared again next time
            }
        }
        if (sent) {
            signatures_.insert(top, std::move(now));
        }
    }
    rescanning_ = false;
    if (!running_) {
        co_return;
    }
    unwatchedCounted_ = true;
    unwatchedCount_ = counted;
    unwatchedLimit_ = unwatched.watchLimit;
    if (updated > 0) {
        _emit(latest_.state, {.activity = QStringLiteral("Updated %1 folder%2 that cannot be watched")
                                              .arg(updated)
                                              .arg(updated == 1 ? QString() : QStringLiteral("s"))});
    } else {
        _emit(latest_.state);
    }
}

} // namespace quillbox
