#include "engine/executor.h"

#include "engine/command_requests.h"
#include "engine/prune.h"

#include "activity/command_activity.h"
#include "core/platform_info.h"
#include "core/worker.h"
#include "files/disk.h"
#include "files/entity_moves.h"
#include "files/file_system.h"
#include "files/path_rules.h"
#include "files/rooted.h"
#include "files/sandbox.h"
#include "index/indexer.h"
#include "preview/thumbnail_cache.h"
#include "preview/thumbnails.h"
#include "transfer/transfers.h"
#include "trash/trash.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>

namespace quillbox {

namespace {

// A check made before a change, so a missing source is refused with its path in the message and
// not as a low-level error halfway through.
void mustExist(const SandboxedPath& path) {
    if (rooted::kindOf(path) == files::Kind::missing) {
        throw CommandFailure(QStringLiteral("Not found: ") + path.path());
    }
}

// Anything at the path counts, whether file or folder, so a move or copy that passes through here
// is not started onto an existing entry.
void mustNotExist(const SandboxedPath& path) {
    if (rooted::kindOf(path) != files::Kind::missing) {
        throw CommandFailure(QStringLiteral("Destination already exists: ") + path.path());
    }
}

// By the error number where there is one; only an error that carries the system's text alone is
// judged by its wording (whose path could otherwise say "denied").
bool isAccessDenied(const FileSystemError& error) {
    // With a number set, the text is not looked at: an ENOENT for a folder named "denied" gives
    // false, while EACCES or EPERM gives true whatever the wording.
    if (error.errorNumber() != 0) {
        return error.errorNumber() == EACCES || error.errorNumber() == EPERM;
    }
    return error.message().toLower().contains(QLatin1String("denied"));
}

} // namespace

struct CommandExecutor::ThumbnailJob {
    QStringList paths;
    int size = ThumbnailsRequest::defaultSize;
    qsizetype next = 0; // the shared cursor: claimed and advanced in one step
    // Keyed by the path as the server wrote it, so a path asked for twice ends up as one entry.
    Json thumbs = Json::object();
};

CommandExecutor::CommandExecutor(std::shared_ptr<ThumbnailCache> cache,
                                 std::shared_ptr<const Sandbox> sandbox, std::shared_ptr<AgentApi> api,
                                 std::shared_ptr<Trash> trash, std::shared_ptr<Indexer> indexer,
                                 std::shared_ptr<TransferWorker> transfers,
                                 std::shared_ptr<ActivityRecorder> activity, std::stop_token stop)
    : cache_(std::move(cache)), sandbox_(std::move(sandbox)), api_(std::move(api)), trash_(std::move(trash)),
      indexer_(std::move(indexer)), transfers_(std::move(transfers)), activity_(std::move(activity)),
      stop_(std::move(stop)) {}

QCoro::Task<Json> CommandExecutor::execute(AgentCommand command) {
    if (!activity_) {
        // The task is kept in a named local and then awaited, a pattern used throughout these
        // handlers, so that no temporary has to live across the suspension.
        auto running = _run(std::move(command));
        co_return co_await std::move(running);
    }
    // Taken before the command is moved into _run(), since its type and payload can no longer be
    // relied on afterwards.
    ActivityRecord record = commandActivity(command);
    std::exception_ptr failure;
    Json result;
    try {
        auto running = _run(std::move(command));
        result = co_await std::move(running);
    } catch (...) {
        // Held back and not passed on at once, so that success and failure both go through the
        // single record() call below.
        failure = std::current_exception();
    }
    if (failure) {
        commandNotDone(record, failure);
    } else {
        commandDone(record, result);
    }
    activity_->record(record);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<Json> CommandExecutor::_run(AgentCommand command) {
    const CommandKind* kind = findCommandKind(command.type);
    if (!kind) {
        throw CommandFailure(QStringLiteral("Unsupported command: ") + command.type);
    }
    auto running = (this->*kind->run)(std::move(command.payload));
    co_return co_await std::move(running);
}

// Reads what is on disk at the path into the index. Handlers call it after their change, since it
// can only pick up what is already there.
QCoro::Task<void> CommandExecutor::_scan(SandboxedPath path, bool recursive) {
    auto indexing = indexer_->indexPath(path, recursive);
    co_await std::move(indexing);
}

QCoro::Task<void> CommandExecutor::_reportRemoved(QStringList paths) {
    // In slices, so that a prune of a big tree stays within what one request may carry.
    constexpr qsizetype pathsPerCall = 500;
    for (qsizetype start = 0; start < paths.size(); start += pathsPerCall) {
        IndexOptions options;
        options.removedPaths = paths.mid(start, pathsPerCall);
        auto reporting = api_->index(Json::array(), std::move(options));
        co_await std::move(reporting);
    }
}

// Tries a folder before it is scanned, so that a refusal reaches the user as a plain sentence.
// Missing paths and files pass through here untouched and are left to the scan.
void CommandExecutor::_mustBeReadable(const SandboxedPath& path) const {
    if (rooted::kindOf(path) != files::Kind::folder) {
        return;
    }
    try {
        // Reads one entry as well as opening the folder, so an error at either step is caught. The
        // entry itself is not used, and an empty folder passes.
        files::FolderReader reader(rooted::openFolder(path));
        files::FolderReader::Entry entry;
        reader.next(entry);
    } catch (const FileSystemError& error) {
        if (isAccessDenied(error)) {
            throw CommandFailure(
                nativePathRules().style() == PathRules::Style::windows
                    ? QStringLiteral("Windows doesn't allow opening this folder. It belongs to "
                                     "another user account or to the system.")
                    : QStringLiteral("The system doesn't allow opening this folder. It belongs to "
                                     "another user account or to the system."));
        }
        // The system's text for the error number is preferred; the exception's own message serves
        // when there is no number.
        const QString reason = error.errorNumber() != 0
                                   ? QString::fromLocal8Bit(std::strerror(error.errorNumber()))
                                   : error.message();
        throw CommandFailure(QStringLiteral("This folder can't be opened right now: ") + reason);
    }
}

QCoro::Task<Json> CommandExecutor::_list(Json payload) {
    ListRequest request = ListRequest::read(payload, *sandbox_);
    if (!request.path) {
        for (const QString& root : sandbox_->roots()) {
            auto scanning = _scan(sandbox_->resolve(root), true);
            co_await std::move(scanning);
        }
        co_return Json::object();
    }
    rooted::checkpoint("list");
    _mustBeReadable(*request.path);
    auto scanning = _scan(std::move(*request.path), request.recursive);
    co_await std::move(scanning);
    co_return Json::object();
}

QCoro::Task<Json> CommandExecutor::_thumbnails(Json payload) {
    ThumbnailsRequest request = ThumbnailsRequest::read(payload);
    auto job = std::make_shared<ThumbnailJob>();
    job->paths = std::move(request.paths);
    job->size = request.size;

    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < thumbnailWorkers; ++i) {
        workers.push_back(_thumbnailWorker(job));
    }
    for (auto& worker : workers) {
        co_await std::move(worker);
    }
    Json result = Json::object();
    result["thumbs"] = std::move(job->thumbs);
    co_return result;
}

QCoro::Task<void> CommandExecutor::_thumbnailWorker(std::shared_ptr<ThumbnailJob> job) {
    // Each worker takes the next unclaimed path until none is left, so a slow preview holds up one
    // worker while the others go on. There is no suspension between the test and the claim, and
    // workers resumed on the same event loop cannot take the same path.
    while (job->next < job->paths.size()) {
        const QString requested = job->paths[job->next++];
        Json value = nullptr;
        try {
            const SandboxedPath path = sandbox_->resolve(requested);
            rooted::checkpoint("preview");
            // The file is opened once, beneath its root, and everything after works on that.
            auto opening = onWorker(
                [](const SandboxedPath& item) {
                    return std::make_shared<const files::File>(rooted::openFile(item));
                },
                path);
            const std::shared_ptr<const files::File> file = co_await std::move(opening);
            // Read from the open file and used for both the lookup and the store, so the preview
            // is filed under the details of the very file it was made from.
            const files::Details source = file->details();
            ThumbnailCache::Lookup cached = cache_->get(path.path(), source, job->size);
            std::optional<QByteArray> bytes = std::move(cached.bytes);
            // A hit is not the same as having bytes: the cache can hold the answer that a file has
            // no preview. Testing hit and not bytes keeps such a file from being tried again on
            // each request.
            if (!cached.hit) {
                auto making = makeThumbnail(path, file, job->size);
                bytes = co_await std::move(making);
                cache_->put(path.path(), source, job->size, bytes);
            }
            if (bytes) {
                value = bytes->toBase64().toStdString();
            }
        } catch (...) {
            value = nullptr; // one preview that cannot be made never fails the command
        }
        // Written for failures too, as null, so the server can tell a path that gave no preview
        // from one that was not handled.
        job->thumbs[toUtf8(requested)] = std::move(value);
    }
}

QCoro::Task<Json> CommandExecutor::_prune(Json payload) {
    const SandboxedPath start = PathRequest::read(payload, *sandbox_).path;
    sandbox_->mustBeWritable(start);
    rooted::checkpoint("prune");
    // A tree of any size and depth is pruned on a worker thread; what it removed before a failure
    // comes back with the failure.
    auto pruning = onWorker(
        [](SandboxedPath from, std::shared_ptr<const Sandbox> sandbox, std::stop_token stop) {
            PruneOutcome outcome;
            try {
                pruneEmptyFolders(from, *sandbox, stop, outcome);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        },
        start, sandbox_, stop_);
    PruneOutcome outcome = co_await std::move(pruning);
    // What was removed before a failure is reported all the same, so the index stays true.
    if (!outcome.removed.isEmpty()) {
        auto reporting = _reportRemoved(outcome.removed);
        co_await std::move(reporting);
    }
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    Json result = Json::object();
    result["removed"] = outcome.count;
    co_return result;
}

QCoro::Task<Json> CommandExecutor::_mkdir(Json payload) {
    const SandboxedPath path = PathRequest::readChild(payload, *sandbox_).path;
    sandbox_->mustBeWritable(path);
    rooted::checkpoint("mkdir");
    rooted::makeFolders(path);
    auto scanning = _scan(path, false);
    co_await std::move(scanning);
    co_return Json{{"path", toUtf8(path.path())}};
}

QCoro::Task<Json> CommandExecutor::_rename(Json payload) {
    RenameRequest request = RenameRequest::read(payload, *sandbox_);
    sandbox_->mustBeWritable(request.source);
    auto moving = _moveTo(std::move(request.source), std::move(request.target));
    co_return co_await std::move(moving);
}

QCoro::Task<Json> CommandExecutor::_move(Json payload) {
    FromToRequest request = FromToRequest::readMove(payload, *sandbox_);
    sandbox_->mustBeWritable(request.from); // moving out changes the folder it leaves
    sandbox_->mustBeWritable(request.to);
    auto moving = _moveTo(std::move(request.from), std::move(request.to));
    co_return co_await std::move(moving);
}

QCoro::Task<Json> CommandExecutor::_moveTo(SandboxedPath source, SandboxedPath target) {
    rooted::checkpoint("move");
    mustExist(source);
    mustNotExist(target);
    if (sandbox_->rules().isWithin(source.path(), target.path())) {
        throw CommandFailure(QStringLiteral("Cannot move a folder into itself"));
    }
    auto moving = moveEntity(source, target, stop_);
    co_await std::move(moving);
    auto reporting = _reportRemoved(QStringList{source.path()});
    co_await std::move(reporting);
    auto scanning = _scan(target, true);
    co_await std::move(scanning);
    co_return Json{{"path", toUtf8(target.path())}};
}

QCoro::Task<Json> CommandExecutor::_copy(Json payload) {
    FromToRequest request = FromToRequest::readCopy(payload, *sandbox_);
    const SandboxedPath& source = request.from;
    const SandboxedPath& target = request.to;
    sandbox_->mustBeWritable(target); // a read-only folder may still be copied from
    rooted::checkpoint("copy");
    mustExist(source);
    mustNotExist(target);
    if (sandbox_->rules().isWithin(source.path(), target.path())) {
        throw CommandFailure(QStringLiteral("Cannot copy a folder into itself"));
    }
    auto copying = copyEntity(source, target, stop_);
    co_await std::move(copying);
    auto scanning = _scan(target, true);
    co_await std::move(scanning);
    co_return Json{{"path", toUtf8(target.path())}};
}

QCoro::Task<Json> CommandExecutor::_delete(Json payload) {
    const SandboxedPath path = PathRequest::readChild(payload, *sandbox_).path;
    sandbox_->mustBeWritable(path);
    rooted::checkpoint("delete");
    mustExist(path);
    auto trashing = trash_->moveToTrash(path, stop_);
    const QString entry = co_await std::move(trashing); // empty when the desktop's trash took it
    auto reporting = _reportRemoved(QStringList{path.path()});
    co_await std::move(reporting);
    Json result = Json::object();
    if (!entry.isEmpty()) {
        result["trashedAs"] = toUtf8(entry);
    }
    co_return result;
}

QCoro::Task<Json> CommandExecutor::_restore(Json payload) {
    RestoreRequest request = RestoreRequest::read(payload, *sandbox_);
    const SandboxedPath& path = request.path;
    const std::optional<QString>& trashedAs = request.trashedAs;
    sandbox_->mustBeWritable(path);
    rooted::checkpoint("restore");
    std::optional<SandboxedPath> restored;
    try {
        auto restoring = trash_->restore(path, trashedAs, stop_);
        restored = co_await std::move(restoring);
    } catch (const NotInTrash&) {
    }
    if (!restored) {
        throw noLongerInTrash(path.path());
    }
    auto scanning = _scan(*restored, true);
    co_await std::move(scanning);
    co_return Json{{"path", toUtf8(restored->path())}};
}

QCoro::Task<Json> CommandExecutor::_send(Json payload) {
    auto sending = transfers_->send(std::move(payload));
    co_return co_await std::move(sending);
}

QCoro::Task<Json> CommandExecutor::_receive(Json payload) {
    auto receiving = transfers_->receive(std::move(payload));
    co_return co_await std::move(receiving);
}

QCoro::Task<Json> CommandExecutor::_diagnostics(Json /*payload: none*/) {
    Json roots = Json::array();
    for (const QString& root : sandbox_->roots()) {
        const bool present = folderExists(root);
        const DiskSpace space = present ? diskSpace(root) : DiskSpace{};
        Json entry{{"path", toUtf8(root)},
                   {"present", present},
                   {"freeBytes", space.freeBytes},
                   {"totalBytes", space.totalBytes}};
        if (sandbox_->isReadOnly(root)) {
            entry["readOnly"] = true;
        }
        roots.push_back(std::move(entry));
    }
    Json result = Json::object();
    result["appVersion"] = toUtf8(agentVersion());
    result["os"] = toUtf8(osDescription());
    result["qtVersion"] = QString::fromLatin1(qVersion()).section(QLatin1Char(' '), 0, 0).toStdString();
    result["roots"] = std::move(roots);
    co_return result;
}

} // namespace quillbox
