#pragma once

#include "core/agent_model.h"
#include "core/clock.h"
#include "engine/back_off_wait.h"
#include "engine/command_slots.h"
#include "engine/index_limits.h"
#include "engine/root_volumes.h"
#include "index/folder_signatures.h"
#include "index/watcher.h"
#include "server/api.h"
#include "transfer/network_policy.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <stop_token>

namespace quillbox {

class ActivityRecorder;
struct ActivityRecord;
class CopyJournal;
class Indexer;
class Sandbox;
class ThumbnailCache;
class TransferBoard;
class TransferWorker;
class Trash;

struct RunnerOptions {
    Milliseconds heartbeatInterval{30000};
    int pollWaitSeconds = 25;
    Milliseconds rootCheckInterval{10000};
    // Handed to the transfer worker; the default never holds a transfer back.
    std::shared_ptr<NetworkPolicy> network;
    // Where the transfers show and are cancelled; none when null.
    std::shared_ptr<TransferBoard> transfers;
    // Told true when the engine becomes busy and false when it is idle again.
    std::function<void(bool)> onBusy;
    // Every wait and timer of the engine (back-offs, retries, heartbeats, root checks) runs on this
    // clock, and the indexer, the transfers and the watcher are handed it; systemClock() by default.
    std::shared_ptr<Clock> clock;
    // Where previews are cached; the default is thumbnailCacheDir().
    QString thumbnailCacheDir;
    // Runs every command instead of the executor the engine assembles (tests use it).
    std::shared_ptr<CommandExecutorBase> executor;
    // Where every command, full scan and missing or returning root is recorded; none when null.
    std::shared_ptr<ActivityRecorder> activity;
    // How each root is shared (its ignore patterns, whether it is read-only), by the root as given
    // to create(); a root without an entry is shared by default.
    SharesByRoot shares;
    // Where copies and moves note themselves while they run; at its start the engine cleans up
    // after those an earlier program left unfinished. None when null.
    std::shared_ptr<CopyJournal> copyJournal;
    // Told each time an index request (a scan's batch, a change report) reached the server.
    std::function<void()> onIndexSent;
    // The file systems the roots were found on before; a root on another one now (its drive
    // unmounted, its mount point left) counts as missing. A root without one is recorded when
    // first seen, and told through onRootVolume, to be handed in again next time.
    QHash<QString, VolumeIdentity> rootVolumes;
    RootVolumes::Recorded onRootVolume;
    // Which file system holds a folder; the platform's volumeIdentity by default.
    RootVolumes::Identify volumeIdentityOf;
    // The most entries one walk produces (tests lower it).
    std::int64_t maxIndexEntries = 1000000;
    // Once the system refuses more folder watches, how often the roots' folders are compared with
    // what was sent, so that changes in the folders not watched are not missed for good.
    Milliseconds unwatchedRescanInterval{10 * 60 * 1000};
    // The change notifications; the platform's by default.
    WatchBackend watchBackend;
};

// The engine: brings the device online with a first heartbeat, keeps it online with periodic
// heartbeats, long-polls the command queue, runs each command and posts its result, and publishes
// an AgentStatus on every change.
//
// Always held by a shared_ptr (create()): work started without awaiting it (commands that run
// side by side, heartbeat ticks) keeps the runner alive until it ends.
class AgentRunner : public std::enable_shared_from_this<AgentRunner> {
public:
    using StatusCallback = std::function<void(const AgentStatus&)>;

    static std::shared_ptr<AgentRunner> create(std::shared_ptr<AgentApi> api, StatusCallback onStatus,
                                               QStringList roots, RunnerOptions options = {});
    ~AgentRunner();
    AgentRunner(const AgentRunner&) = delete;
    AgentRunner& operator=(const AgentRunner&) = delete;

    // Completes when the engine has stopped, or right after the first heartbeat was refused.
    // Called once per runner.
    QCoro::Task<void> run();
    // Stops the engine without waiting for anything; safe at any time, also more than once. The
    // open long poll is called off, so the server hands its next commands to the next engine;
    // commands this engine still receives are reported deferred, so the server offers them again.
    // Long commands, transfers and scans under way are cut short soon after.
    void stop();

    // An empty poll answered sooner than this is followed by a wait of this long, so a server that
    // answers at once is not asked again and again.
    static constexpr Milliseconds emptyPollFloor{1000};
    // At most this many transfers, and this many "thumbnails" commands, run at once; the others
    // wait in the order they came.
    static constexpr int transferSlots = 4;
    static constexpr int thumbnailSlots = 2;
    // The deferral text of commands that reach an engine after its stop.
    static constexpr auto stoppingMessage = engineStoppingMessage;

    const AgentStatus& latestStatus() const noexcept { return latest_; }
    const QStringList& roots() const noexcept { return roots_; }
    bool isRunning() const noexcept { return running_; }

    const std::shared_ptr<const Sandbox>& sandbox() const noexcept { return sandbox_; }
    const std::shared_ptr<Indexer>& indexer() const noexcept { return indexer_; }

private:
    AgentRunner(std::shared_ptr<AgentApi> api, StatusCallback onStatus, QStringList roots,
                RunnerOptions options);
    void _assemble(const QStringList& roots);
    void _startBusy(std::function<QCoro::Task<void>()> action);
    void _record(const ActivityRecord& record) const;

    struct EmitValues {
        std::optional<QString> activity;
        std::optional<std::int64_t> commands;
        std::optional<std::int64_t> indexed;
        std::optional<QString> message;
    };
    // Publishes a new status built from the latest one (activity and counters carried over,
    // never the message).
    void _emit(AgentState state, EmitValues values = {});
    QCoro::Task<void> _sendHeartbeat();

    // Root checks (runner_roots.cpp).
    struct RootCheck {
        QStringList cameBack;
        bool changed = false;
    };
    RootCheck _checkRoots();
    RootCheck _onRootCheck();
    std::optional<QString> _missingRootFor(const AgentCommand& command) const;
    QStringList _presentRoots() const;

    // Scanning (runner_roots.cpp).
    QCoro::Task<void> _indexUntilDone();
    QCoro::Task<void> _indexAll();
    QCoro::Task<void> _scanCameBack(QString root);
    // The watcher's batch of changes: removed paths reported, new folders and changed folders
    // indexed again.
    QCoro::Task<void> _reportChanges(FolderChanges changes);
    static constexpr int removedPathsPerCall = 500;

    QCoro::Task<void> _cleanUnfinishedCopies();

    QCoro::Task<void> _busy(std::function<QCoro::Task<void>()> action);
    void _busyEnter();
    void _busyLeave();

    QCoro::Task<void> _pollLoop();
    QCoro::Task<void> _deferUnrun(QList<AgentCommand> commands);
    QCoro::Task<void> _runCommand(AgentCommand command);
    QCoro::Task<void> _runSideBySide(AgentCommand command);
    QCoro::Task<void> _heartbeatTick();
    // An exchange the server answered (a heartbeat, an index request, a result): after an outage
    // the engine is online again at once; `index` when it carried index data.
    void _reached(bool index);
    // A walk left items out, or no longer does (runner_roots.cpp).
    void _onWalkEnd(const WalkLimits& walk);
    // The periodic look for changes where the system refuses watches (runner_rescan.cpp).
    void _onWatchNotice(const QString& notice);
    QCoro::Task<void> _rescanUnwatched();
    qint64 _rescanMinutes() const;
    // What the status says of watching: the watcher's notice until the folders not watched were
    // counted, then their number.
    QStringList _watchNoticesNow() const;
    void _startOnlineWork();
    void _publishUnpaired();

    std::shared_ptr<AgentApi> api_;
    StatusCallback onStatus_;
    QStringList roots_;
    RunnerOptions options_;
    std::shared_ptr<const Sandbox> sandbox_;
    std::shared_ptr<Trash> trash_;
    std::shared_ptr<Indexer> indexer_;
    std::shared_ptr<TransferWorker> transfers_;
    std::shared_ptr<ThumbnailCache> thumbnailCache_;
    std::shared_ptr<CommandExecutorBase> executor_;
    std::unique_ptr<RootWatcher> watcher_;

    bool running_ = false;
    bool started_ = false;
    int busyCount_ = 0;
    QSet<QString> missing_;
    QSet<QString> inFlight_;
    std::shared_ptr<RequestAbort> pollAbort_ = std::make_shared<RequestAbort>();
    std::stop_source stopping_; // asked by stop(): work under way ends soon after
    CommandSlots transferTurns_{transferSlots};
    CommandSlots thumbnailTurns_{thumbnailSlots};
    std::unique_ptr<RepeatingTimer> heartbeatTimer_;
    std::unique_ptr<RepeatingTimer> rootCheckTimer_;
    BackOffWait pollBackOff_;
    RootVolumes rootVolumes_;
    std::shared_ptr<IndexLimits> indexLimits_;
    // Where the indexer's walks report their end; the runner takes the reports once it runs.
    std::shared_ptr<std::function<void(const WalkLimits&)>> walkEnded_ =
        std::make_shared<std::function<void(const WalkLimits&)>>();
    QStringList watchNotices_; // the watcher's notices of folders it cannot watch
    std::unique_ptr<RepeatingTimer> rescanTimer_;
    QHash<QString, FolderSignatures> signatures_; // per folder not watched, as last compared
    bool rescanning_ = false;
    bool unwatchedCounted_ = false;
    std::int64_t unwatchedCount_ = 0; // the folders not watched, as the last look counted them
    std::optional<std::int64_t> unwatchedLimit_;
    AgentStatus latest_ = AgentStatus::initial();
};

} // namespace quillbox
