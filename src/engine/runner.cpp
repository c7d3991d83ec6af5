#include "engine/runner.h"

#include "activity/command_activity.h"
#include "engine/agent_folders.h"
#include "engine/command_kinds.h"
#include "engine/executor.h"
#include "engine/log.h"
#include "files/disk.h"
#include "files/sandbox.h"
#include "index/indexer.h"
#include "preview/thumbnail_cache.h"
#include "server/connection_errors.h"
#include "transfer/transfers.h"
#include "trash/platform_trash.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace quillbox {

namespace {

// A failed heartbeat or poll is tried again after 2 s, doubling up to a minute: soon enough after a
// short outage, and an unreachable server gets at most one request a minute.
constexpr Milliseconds firstBackoff{2000};
constexpr Milliseconds maxBackoff{60000};

// Entries per index request: a request stays well under the server's body limit.
constexpr int indexBatchSize = 1000;
// The first wait before an index request is sent again (the indexer doubles it per attempt).
constexpr Milliseconds indexRetryDelay{1000};
// Previews kept on disk before the oldest are dropped.
constexpr std::int64_t thumbnailCacheBytes = 157286400; // 150 MiB

// From 2 s the waits run 4, 8, 16, 32 and then 60 s, as twice 32 is over the limit; after that
// they stay at 60.
Milliseconds nextBackoff(Milliseconds backoff) {
    return std::min(backoff * 2, maxBackoff);
}

// Rethrows to find the type, as an exception_ptr cannot be asked for it directly. The pointer must
// not be null.
bool isUnauthorized(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const UnauthorizedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Hands out a shared_ptr because run() and the detached coroutines call shared_from_this(), which
// throws for an object that no shared_ptr owns.
std::shared_ptr<AgentRunner> AgentRunner::create(std::shared_ptr<AgentApi> api, StatusCallback onStatus,
                                                 QStringList roots, RunnerOptions options) {
    return std::shared_ptr<AgentRunner>(
        new AgentRunner(std::move(api), std::move(onStatus), std::move(roots), std::move(options)));
}

AgentRunner::AgentRunner(std::shared_ptr<AgentApi> api, StatusCallback onStatus, QStringList roots,
                         RunnerOptions options)
    : api_(std::move(api)), onStatus_(std::move(onStatus)), options_(std::move(options)) {
    if (!api_) {
        throw std::invalid_argument("AgentRunner needs an AgentApi");
    }
    if (!options_.clock) {
        options_.clock = systemClock();
    }
    if (!options_.network) {
        options_.network = std::make_shared<AlwaysAllowed>();
    }
    _assemble(roots);
}

AgentRunner::~AgentRunner() = default;

void AgentRunner::_assemble(const QStringList& roots) {
    // The private places are gathered anew for each run, so folders made since are known by their
    // identity too; the watcher's skips read them from the current ones.
    auto places = agentPrivatePlaces({options_.thumbnailCacheDir});
    setCurrentPrivatePlaces(places);
    sandbox_ = std::make_shared<const Sandbox>(roots, options_.shares, nativePathRules(), std::move(places));
    roots_ = sandbox_->roots();
    rootVolumes_ = RootVolumes(options_.rootVolumes, options_.volumeIdentityOf, options_.onRootVolume);
    trash_ = platformTrash(sandbox_, options_.clock);

    IndexerOptions indexing;
    indexing.batchSize = indexBatchSize;
    indexing.retryDelay = indexRetryDelay;
    // Bounds the work and the index of one shared folder.
    indexing.maxEntries = options_.maxIndexEntries;
    indexing.clock = options_.clock;
    indexing.stop = stopping_.get_token();
    indexLimits_ = std::make_shared<IndexLimits>(sandbox_->rules());
    indexing.onWalkEnd = [ended = walkEnded_](const WalkLimits& walk) {
        if (*ended) {
            (*ended)(walk);
        }
    };
    indexer_ = std::make_shared<Indexer>(api_, sandbox_, std::move(indexing));

    TransferOptions transferring;
    transferring.clock = options_.clock;
    transferring.stop = stopping_.get_token();
    transferring.board = options_.transfers;
    transfers_ = std::make_shared<TransferWorker>(api_, sandbox_, indexer_, options_.network, transferring);

    thumbnailCache_ = std::make_shared<ThumbnailCache>(
        options_.thumbnailCacheDir.isEmpty() ? thumbnailCacheDir() : options_.thumbnailCacheDir,
        thumbnailCacheBytes);

    executor_ = options_.executor
                    ? options_.executor
                    : std::make_shared<CommandExecutor>(thumbnailCache_, sandbox_, api_, trash_, indexer_,
                                                        transfers_, options_.activity, stopping_.get_token());
}

void AgentRunner::_emit(AgentState state, EmitValues values) {
    AgentStatus status;
    status.state = state;
    status.message = std::move(values.message);
    status.lastActivity = values.activity ? std::move(values.activity) : latest_.lastActivity;
    status.commandsRun = values.commands.value_or(latest_.commandsRun);
    status.indexed = values.indexed.value_or(latest_.indexed);
    for (const QString& root : roots_) {
        if (missing_.contains(root)) {
            status.missingRoots.append(root);
        }
    }
    status.notices = indexLimits_->notices() + _watchNoticesNow();
    status.skippedCount = indexLimits_->skippedCount();
    status.skipped = indexLimits_->skipped();
    status.unwatchedFolders = unwatchedCounted_ ? unwatchedCount_ : 0;
    latest_ = std::move(status);
    if (onStatus_) {
        onStatus_(latest_);
    }
}

void AgentRunner::_publishUnpaired() {
    _emit(AgentState::unpaired, {.message = QString::fromLatin1(disconnectedMessage)});
}

void AgentRunner::_busyEnter() {
    // Only the step from 0 to 1 is told, and in _busyLeave() only the one back to 0. Two
    // overlapping commands thus give one true at the start and one false when the later of them
    // ends.
    if (busyCount_++ == 0 && options_.onBusy) {
        options_.onBusy(true);
    }
}

void AgentRunner::_busyLeave() {
    if (--busyCount_ == 0 && options_.onBusy) {
        options_.onBusy(false);
    }
}

// Pairs the enter and leave calls around an action even when it throws. The action is a by-value
// parameter, so the lambda and what it captured live until the awaited task ends.
QCoro::Task<void> AgentRunner::_busy(std::function<QCoro::Task<void>()> action) {
    _busyEnter();
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    _busyLeave();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AgentRunner::_sendHeartbeat() {
    const QStringList present = _presentRoots();
    const DiskSpace space = present.isEmpty() ? DiskSpace{} : diskSpace(present.first());
    Json roots = Json::array();
    for (const QString& root : roots_) {
        Json entry{{"path", toUtf8(root)}, {"available", !missing_.contains(root)}};
        if (sandbox_->isReadOnly(root)) {
            entry["readOnly"] = true; // the server may grey out what would be refused
        }
        roots.push_back(std::move(entry));
    }
    auto pending = api_->heartbeat(space.freeBytes, std::move(roots), space.totalBytes);
    co_await std::move(pending);
}

QCoro::Task<void> AgentRunner::run() {
    const auto self = shared_from_this();
    if (started_) {
        throw std::logic_error("AgentRunner::run is called once per runner");
    }
    started_ = true;
    running_ = true;
    *walkEnded_ = [weak = weak_from_this()](const WalkLimits& walk) {
        if (const auto self = weak.lock()) {
            self->_onWalkEnd(walk);
        }
    };
    _checkRoots();
    _emit(AgentState::starting);
    // Before any command: one the server offers again finds its place as it was before the copy.
    auto cleaning = _cleanUnfinishedCopies();
    co_await std::move(cleaning);

    // The first heartbeat, retried with a back-off until it gets through.
    Milliseconds backoff = firstBackoff;
    while (running_) {
        std::exception_ptr failure;
        try {
            co_await _sendHeartbeat();
            break;
        } catch (...) {
            failure = std::current_exception();
        }
        if (isUnauthorized(failure)) {
            running_ = false;
            _publishUnpaired();
            co_return;
        }
        if (!running_) {
            break;
        }
        const QString unreached = describeConnectionError(failure, api_->baseUrl());
        _emit(AgentState::offline, {.message = unreached});
        qCInfo(engineLog).noquote() << "The heartbeat did not get through; trying again in" << backoff.count()
                                    << "ms:" << unreached;
        co_await options_.clock->sleep(backoff);
        backoff = nextBackoff(backoff);
    }
    if (!running_) {
        co_return;
    }

    _emit(AgentState::online);
    if (!running_) {
        co_return; // stopped from the status callback
    }
    heartbeatTimer_ = options_.clock->startRepeating(options_.heartbeatInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->_heartbeatTick();
        }
    });
    _startOnlineWork();

    co_await _pollLoop();
}

QCoro::Task<void> AgentRunner::_heartbeatTick() {
    const auto self = shared_from_this();
    bool refused = false;
    try {
        co_await _sendHeartbeat();
        _reached(false);
    } catch (const UnauthorizedException&) {
        refused = true;
    } catch (...) {
        // The poll loop reports connection trouble.
    }
    if (refused) {
        _publishUnpaired();
        stop();
    }
}

void AgentRunner::_reached(bool index) {
    if (!running_) {
        return;
    }
    if (index && options_.onIndexSent) {
        options_.onIndexSent();
    }
    if (latest_.state == AgentState::offline) {
        _emit(AgentState::online);
        pollBackOff_.wake(); // commands are asked for now, and the back-off starts over
    }
}

QCoro::Task<void> AgentRunner::_pollLoop() {
    Milliseconds backoff = firstBackoff;
    while (running_) {
        std::exception_ptr failure;
        try {
            QElapsedTimer asked;
            asked.start();
            auto polling = api_->pollCommands(options_.pollWaitSeconds, pollAbort_);
            const QList<AgentCommand> commands = co_await std::move(polling);
            const Milliseconds took(asked.elapsed());
            if (!running_) {
                auto deferring = _deferUnrun(commands);
                co_await std::move(deferring);
                break;
            }
            backoff = firstBackoff;
            if (latest_.state != AgentState::online) {
                _emit(AgentState::online);
            }
            for (qsizetype i = 0; i < commands.size(); ++i) {
                const AgentCommand& command = commands[i];
                if (!running_) {
                    auto deferring = _deferUnrun(commands.mid(i));
                    co_await std::move(deferring);
                    break; // the rest is handed back to the server
                }
                if (inFlight_.contains(command.id)) {
                    continue; // still running from an earlier poll
                }
                if (runsSideBySide(command.type)) {
                    inFlight_.insert(command.id);
                    _runSideBySide(command);
                    continue;
                }
                auto work = _busy([this, command] { return _runCommand(command); });
                co_await std::move(work);
            }
            if (commands.isEmpty() && took < emptyPollFloor && running_) {
                auto pausing = options_.clock->sleep(emptyPollFloor);
                co_await std::move(pausing);
            }
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (isUnauthorized(failure)) {
            _publishUnpaired();
            stop();
            break;
        }
        if (!running_) {
            break;
        }
        const QString unreached = describeConnectionError(failure, api_->baseUrl());
        _emit(AgentState::offline, {.message = unreached});
        qCInfo(engineLog).noquote() << "Asking for commands failed; trying again in" << backoff.count()
                                    << "ms:" << unreached;
        auto pausing = pollBackOff_.wait(options_.clock, backoff);
        const bool recovered = co_await std::move(pausing);
        backoff = recovered ? firstBackoff : nextBackoff(backoff);
    }
}

QCoro::Task<void> AgentRunner::_deferUnrun(QList<AgentCommand> commands) {
    for (const AgentCommand& command : commands) {
        if (inFlight_.contains(command.id)) {
            continue; // runs on and reports itself
        }
        qCInfo(engineLog).noquote() << "Handing back" << command.type << command.id
                                    << "unrun: the engine stops";
        try {
            auto report = api_->reportResult(command.id, Deferred{QString::fromLatin1(stoppingMessage)});
            co_await std::move(report);
        } catch (...) {
            // The server offers it again when its lease runs out.
        }
    }
}

QCoro::Task<void> AgentRunner::_runSideBySide(AgentCommand command) {
    const auto self = shared_from_this();
    const bool transfer = findCommandKind(command.type)->lane == CommandLane::transfers;
    CommandSlots& pool = transfer ? transferTurns_ : thumbnailTurns_;
    if (pool.full()) {
        qCInfo(engineLog).noquote() << command.type << command.id << "waits its turn:" << pool.running()
                                    << "running," << pool.waiting() << "waiting";
        _emit(
            latest_.state,
            {.activity = QStringLiteral("%1 waits its turn: %2 %3 running, %4 waiting before it")
                             .arg(command.type)
                             .arg(pool.running())
                             .arg(transfer ? QStringLiteral("transfers") : QStringLiteral("preview commands"))
                             .arg(pool.waiting())});
    }
    auto waiting = pool.acquire();
    const bool granted = co_await std::move(waiting);
    const HeldSlot slot(pool, granted);
    if (!granted) {
        // The engine stopped while it waited: handed back, so the server offers it again.
        inFlight_.remove(command.id);
        auto deferring = _deferUnrun({command});
        co_await std::move(deferring);
        co_return;
    }
    bool refused = false;
    try {
        auto work = _busy([this, command] { return _runCommand(command); });
        co_await std::move(work);
    } catch (const UnauthorizedException&) {
        refused = true;
    } catch (...) {
        // The command has already reported itself.
    }
    inFlight_.remove(command.id);
    if (refused) {
        _publishUnpaired();
        stop();
    }
}

QCoro::Task<void> AgentRunner::_runCommand(AgentCommand command) {
    std::exception_ptr failure;
    try {
        if (const auto root = _missingRootFor(command)) {
            // Never reaches the executor, which records the commands it runs.
            ActivityRecord record = commandActivity(command);
            record.outcome = ActivityRecord::Outcome::deferred;
            record.message = QStringLiteral("Waiting for %1 to be plugged in again").arg(*root);
            _record(record);
            throw DeferCommand(record.message);
        }
        auto execution = executor_->execute(command);
        Json result = co_await std::move(execution);
        auto report = api_->reportResult(command.id, Done{std::move(result)});
        co_await std::move(report);
        _reached(false);
        _emit(AgentState::online,
              {.activity = command.type + QStringLiteral(" ✓"), .commands = latest_.commandsRun + 1});
        co_return;
    } catch (const UnauthorizedException&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }

    CommandOutcome outcome = outcomeOfFailure(failure);
    if (const auto* deferred = std::get_if<Deferred>(&outcome)) {
        const QString text = deferred->reason;
        qCInfo(engineLog).noquote() << "Deferred" << command.type << command.id << "-" << text;
        auto report = api_->reportResult(command.id, std::move(outcome));
        co_await std::move(report);
        _emit(AgentState::online, {.activity = text});
        co_return;
    }
    const QString text = std::get<Failed>(outcome).error;
    qCInfo(engineLog).noquote() << command.type << command.id << "failed:" << text;
    auto reported = api_->reportResult(command.id, std::move(outcome));
    co_await std::move(reported);
    _emit(AgentState::online, {.activity = command.type + QStringLiteral(" failed: ") + text,
                               .commands = latest_.commandsRun + 1});
}

void AgentRunner::stop() {
    running_ = false;
    stopping_.request_stop();
    heartbeatTimer_.reset();
    rootCheckTimer_.reset();
    rescanTimer_.reset();
    if (watcher_) {
        watcher_->stop();
        watcher_.reset();
    }
    transferTurns_.close();
    thumbnailTurns_.close();
    if (latest_.state != AgentState::unpaired) {
        _emit(AgentState::stopped);
    }
    pollBackOff_.wake(); // a poll loop waiting out a back-off ends now
    // Last, as the poll loop may end right inside this call: both stay alive through it.
    const auto self = weak_from_this().lock();
    const std::shared_ptr<RequestAbort> abort = pollAbort_;
    abort->abort();
}

} // namespace quillbox
