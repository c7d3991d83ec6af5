#pragma once

#include "core/agent_model.h"
#include "engine/command_kinds.h"
#include "files/sandbox.h"
#include "server/api.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <stop_token>

namespace quillbox {

class ActivityRecorder;
class Indexer;
class ThumbnailCache;
class TransferWorker;
class Trash;

// Carries out one file command from the server strictly inside the shared roots and gives its
// result object. Every path goes through the sandbox, and every check runs before the first
// change, so a refused or incomplete command changes nothing on disk. Commands that change files
// keep the server's index current themselves. Keeps no state between commands. Each command,
// whatever its outcome, leaves one record with the activity recorder when there is one. Long work
// (copies, moves across file systems, prunes) runs on worker threads, and the engine's stop cuts it
// short with DeferCommand.
class CommandExecutor final : public CommandExecutorBase {
public:
    CommandExecutor(std::shared_ptr<ThumbnailCache> cache, std::shared_ptr<const Sandbox> sandbox,
                    std::shared_ptr<AgentApi> api, std::shared_ptr<Trash> trash,
                    std::shared_ptr<Indexer> indexer, std::shared_ptr<TransferWorker> transfers,
                    std::shared_ptr<ActivityRecorder> activity = nullptr, std::stop_token stop = {});

    QCoro::Task<Json> execute(AgentCommand command) override;

    static constexpr int thumbnailWorkers = 4;

private:
    // The table of command kinds names the handlers below.
    friend const CommandKind* findCommandKind(const QString& type);

    struct ThumbnailJob;

    QCoro::Task<Json> _run(AgentCommand command);
    // The handlers, one a command kind: each reads its payload and gives the result object.
    QCoro::Task<Json> _list(Json payload);
    QCoro::Task<Json> _thumbnails(Json payload);
    QCoro::Task<void> _thumbnailWorker(std::shared_ptr<ThumbnailJob> job);
    QCoro::Task<Json> _prune(Json payload);
    QCoro::Task<Json> _mkdir(Json payload);
    QCoro::Task<Json> _rename(Json payload);
    QCoro::Task<Json> _move(Json payload);
    QCoro::Task<Json> _copy(Json payload);
    QCoro::Task<Json> _delete(Json payload);
    QCoro::Task<Json> _restore(Json payload);
    QCoro::Task<Json> _diagnostics(Json payload);
    QCoro::Task<Json> _send(Json payload);
    QCoro::Task<Json> _receive(Json payload);

    QCoro::Task<Json> _moveTo(SandboxedPath source, SandboxedPath target);
    QCoro::Task<void> _scan(SandboxedPath path, bool recursive);
    QCoro::Task<void> _reportRemoved(QStringList paths);
    void _mustBeReadable(const SandboxedPath& path) const;

    std::shared_ptr<ThumbnailCache> cache_;
    std::shared_ptr<const Sandbox> sandbox_;
    std::shared_ptr<AgentApi> api_;
    std::shared_ptr<Trash> trash_;
    std::shared_ptr<Indexer> indexer_;
    std::shared_ptr<TransferWorker> transfers_;
    std::shared_ptr<ActivityRecorder> activity_;
    std::stop_token stop_; // the engine's stop: long commands end soon after it, deferred
};

} // namespace quillbox
