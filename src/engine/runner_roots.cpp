// The part of the runner that keeps the server's picture of the shared roots true: which roots
// are present and which are missing (an unplugged drive), which commands must wait for a missing
// one, the first full scan, and the scans of roots that come back.
#include "engine/runner.h"

#include "activity/activity_log.h"
#include "core/errors.h"
#include "core/worker.h"
#include "engine/unfinished_copies.h"
#include "files/copy_journal.h"
#include "files/disk.h"
#include "files/sandbox.h"
#include "index/indexer.h"
#include "server/connection_errors.h"
#include "transfer/transfers.h"

namespace quillbox {

namespace {

// A full scan cut short by the server or the network starts again after half a minute, not in a
// tight loop against a server that is down.
constexpr Milliseconds fullScanRetry{30000};

} // namespace

QCoro::Task<void> AgentRunner::_cleanUnfinishedCopies() {
    if (!options_.copyJournal) {
        co_return;
    }
    setCopyJournal(options_.copyJournal);
    auto cleaning = onWorker(
        [](std::shared_ptr<CopyJournal> journal, std::shared_ptr<const Sandbox> sandbox) {
            return cleanUnfinishedCopies(*journal, *sandbox);
        },
        options_.copyJournal, sandbox_);
    const std::vector<ActivityRecord> records = co_await std::move(cleaning);
    for (const ActivityRecord& record : records) {
        _record(record);
    }
}

void AgentRunner::_record(const ActivityRecord& record) const {
    if (options_.activity) {
        options_.activity->record(record);
    }
}

QStringList AgentRunner::_presentRoots() const {
    QStringList present;
    for (const QString& root : roots_) {
        if (!missing_.contains(root)) {
            present.append(root);
        }
    }
    return present;
}

AgentRunner::RootCheck AgentRunner::_checkRoots() {
    RootCheck check;
    for (const QString& root : roots_) {
        // A folder on another file system than its own is the mount point its drive left.
        if (rootVolumes_.present(root)) {
            if (missing_.remove(root)) {
                check.cameBack.append(root);
                check.changed = true;
                ActivityRecord record = ActivityRecord::now(QStringLiteral("root_back"));
                record.path = root;
                _record(record);
            }
        } else if (!missing_.contains(root)) {
            missing_.insert(root);
            check.changed = true;
            ActivityRecord record = ActivityRecord::now(QStringLiteral("root_missing"));
            record.path = root;
            _record(record);
        }
    }
    if (check.changed) {
        _emit(latest_.state);
    }
    return check;
}

AgentRunner::RootCheck AgentRunner::_onRootCheck() {
    const RootCheck check = _checkRoots();
    if (!check.changed) {
        return check;
    }
    // The server learns the new availability and disk space now rather than at the next beat.
    [](std::shared_ptr<AgentRunner> self) -> QCoro::Task<void> {
        try {
            auto beat = self->_sendHeartbeat();
            co_await std::move(beat);
        } catch (...) {
        }
    }(shared_from_this());
    if (watcher_) {
        watcher_->watch(_presentRoots());
    }
    for (const QString& root : check.cameBack) {
        _emit(latest_.state, {.activity = root + QStringLiteral(" is back. Scanning it…")});
        _startBusy([this, root] { return _scanCameBack(root); });
    }
    return check;
}

QCoro::Task<void> AgentRunner::_scanCameBack(QString root) {
    const auto self = shared_from_this();
    ActivityRecord record = ActivityRecord::now(QStringLiteral("scan"));
    record.path = root;
    try {
        auto scanning = indexer_->indexPath(root, true, [this](std::int64_t) { _reached(true); });
        const std::int64_t count = co_await std::move(scanning);
        record.items = count;
        _emit(latest_.state,
              {.activity = QStringLiteral("%1 scanned: %2 items").arg(root, QString::number(count))});
    } catch (...) {
        // Dropped: the next change or command brings the index up to date.
        record.outcome = ActivityRecord::Outcome::failed;
        record.message = describeFailure(std::current_exception());
    }
    _record(record);
}

void AgentRunner::_onWalkEnd(const WalkLimits& walk) {
    if (!indexLimits_->record(walk)) {
        return;
    }
    if (!walk.capped) {
        _emit(latest_.state);
        return;
    }
    const QString notice = IndexLimits::cappedNotice(walk.start, walk.entries);
    _emit(latest_.state, {.activity = notice});
    ActivityRecord record = ActivityRecord::now(QStringLiteral("scan"));
    record.path = walk.start;
    record.items = walk.entries;
    record.message = notice;
    _record(record);
}

void AgentRunner::_startBusy(std::function<QCoro::Task<void>()> action) {
    [](std::shared_ptr<AgentRunner> self, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> {
        try {
            auto wrapped = self->_busy(std::move(work));
            co_await std::move(wrapped);
        } catch (...) {
        }
    }(shared_from_this(), std::move(action));
}

std::optional<QString> AgentRunner::_missingRootFor(const AgentCommand& command) const {
    if (missing_.isEmpty() || !command.payload.is_object()) {
        return std::nullopt;
    }
    const PathRules& rules = sandbox_->rules();
    for (const char* key : {"path", "from", "to", "folder"}) {
        const auto it = command.payload.find(key);
        if (it == command.payload.end() || !it->is_string()) {
            continue;
        }
        const QString value = fromUtf8(it->get_ref<const std::string&>());
        if (!rules.isFullPath(value)) {
            continue;
        }
        const std::optional<QString> root = sandbox_->rootOf(rules.normalize(value));
        if (root && missing_.contains(*root)) {
            return root;
        }
    }
    return std::nullopt;
}

void AgentRunner::_startOnlineWork() {
    rootCheckTimer_ = options_.clock->startRepeating(options_.rootCheckInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->_onRootCheck();
        }
    });
    _startBusy([this] { return _indexUntilDone(); });
    if (RootWatcher::supported()) {
        RootWatcherOptions watching;
        // The watcher's notices (for one, that the system allows no more folder watches) reach
        // the user through the activity line.
        watching.onNotice = [this](const QString& notice) { _onWatchNotice(notice); };
        watching.excluded = [sandbox = sandbox_](const QString& path, bool isFolder) {
            return sandbox->excludes(path, isFolder);
        };
        watching.backend = options_.watchBackend;
        watching.timers = oneShotsOf(options_.clock);
        watcher_ = std::make_unique<RootWatcher>(
            [this](FolderChanges changes) { return _reportChanges(std::move(changes)); },
            std::move(watching));
        watcher_->watch(_presentRoots());
    }
}

QCoro::Task<void> AgentRunner::_reportChanges(FolderChanges changes) {
    const auto self = shared_from_this();
    const PathRules& rules = sandbox_->rules();
    // A root whose drive went (an unmount shows as its folder emptied) is not reported on.
    _onRootCheck();
    const auto shared = [this, &rules](const QString& path) {
        const std::optional<QString> root = sandbox_->rootOf(rules.normalize(path));
        return root && !missing_.contains(*root);
    };

    QStringList removed;
    for (const QString& path : changes.removed) {
        if (shared(path)) {
            removed.append(path);
        }
    }
    for (qsizetype start = 0; start < removed.size(); start += removedPathsPerCall) {
        IndexOptions options;
        options.removedPaths = removed.mid(start, removedPathsPerCall);
        auto reporting = api_->index(Json::array(), std::move(options), indexer_->stopAbort());
        co_await std::move(reporting);
        _reached(true);
    }
    for (const QString& folder : changes.newFolders) {
        if (shared(folder)) {
            auto scanning = indexer_->indexPath(folder, true, [this](std::int64_t) { _reached(true); });
            co_await std::move(scanning);
        }
    }
    for (const QString& folder : changes.folders) {
        if (shared(folder)) {
            auto listing = indexer_->indexPath(folder, false, [this](std::int64_t) { _reached(true); });
            co_await std::move(listing);
        }
    }
    const qsizetype count = changes.folders.size() + changes.newFolders.size();
    if (count > 0 || !removed.isEmpty()) {
        // A single folder is named, so the line moves on as changes go from folder to folder.
        QString activity = QStringLiteral("Updated %1 changed folder%2")
                               .arg(count)
                               .arg(count == 1 ? QString() : QStringLiteral("s"));
        if (count == 1) {
            activity += QStringLiteral(": ") +
                        (changes.folders.isEmpty() ? changes.newFolders : changes.folders).first();
        }
        _emit(latest_.state, {.activity = activity});
    }
}

QCoro::Task<void> AgentRunner::_indexUntilDone() {
    const auto self = shared_from_this();
    bool pauseRecorded = false;
    while (running_) {
        std::exception_ptr failure;
        try {
            auto pass = _indexAll();
            co_await std::move(pass);
            co_return;
        } catch (const UnauthorizedException&) {
            co_return; // the poll loop or the heartbeat reports it
        } catch (...) {
            failure = std::current_exception();
        }
        if (!running_) {
            co_return;
        }
        const QString reason = describeConnectionError(failure, api_->baseUrl());
        _emit(latest_.state, {.activity = QStringLiteral("File scan paused: ") + reason});
        if (!pauseRecorded) { // once, not at every retry
            ActivityRecord record = ActivityRecord::now(QStringLiteral("scan"));
            record.outcome = ActivityRecord::Outcome::deferred;
            record.message = reason;
            _record(record);
            pauseRecorded = true;
        }
        co_await options_.clock->sleep(fullScanRetry);
    }
}

QCoro::Task<void> AgentRunner::_indexAll() {
    std::int64_t total = 0;
    for (const QString& root : roots_) {
        // Looked at again right before its scan: a drive unmounted since the last check is
        // missing, never scanned as an empty folder.
        const RootCheck check = _onRootCheck();
        if (missing_.contains(root) || check.cameBack.contains(root)) {
            continue; // scanned when it comes back
        }
        _emit(latest_.state, {.activity = QStringLiteral("Scanning %1…").arg(root)});
        const Indexer::Progress progress = [this, &total](std::int64_t count) {
            _reached(true);
            _emit(latest_.state, {.indexed = total + count});
        };
        auto scanning = indexer_->indexPath(root, true, progress);
        total += co_await std::move(scanning);
        _emit(latest_.state, {.indexed = total});
    }
    // A cut walk says so to the end, not only while it is the latest news.
    QString finished = QStringLiteral("Scan finished: %1 items").arg(total);
    for (const QString& notice : indexLimits_->notices()) {
        finished += QStringLiteral(". ") + notice;
    }
    _emit(latest_.state, {.activity = finished, .indexed = total});
    ActivityRecord record = ActivityRecord::now(QStringLiteral("scan"));
    record.items = total;
    _record(record);
}

} // namespace quillbox
