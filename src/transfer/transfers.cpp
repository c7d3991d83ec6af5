#include "transfer/transfers.h"

#include "core/errors.h"
#include "core/payload.h"
#include "core/worker.h"
#include "files/copy_journal.h"
#include "files/disk.h"
#include "files/entity_moves.h"
#include "files/file_system.h"
#include "files/path_rules.h"
#include "files/rooted.h"
#include "files/sandbox.h"
#include "files/write_faults.h"
#include "index/indexer.h"
#include "transfer/digest.h"
#include "transfer/write_fault_text.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

namespace quillbox {

namespace {

// A chunk call failing for the environment is tried six times more, waiting 2, 4, 8, 16, 32 and 32 s:
// about a minute and a half to ride out a network change before the transfer fails.
constexpr int maxRetries = 6;
constexpr Milliseconds firstRetryWait{2000};
constexpr Milliseconds longestRetryWait{30000};
// Numbered names tried for a finished download whose name was taken meanwhile.
constexpr int partFileRenameAttempts = 10;

enum class Trouble {
    connection, // the connection's or the server's (statuses from 500): a later try may not meet it
    disk,       // the file system's
    deferred,   // the command waits for a better moment
    other,      // refusals, and faults of the program or the data
};

Trouble troubleOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& api) {
        return api.statusCode() >= 500 ? Trouble::connection : Trouble::other;
    } catch (const TransportError&) {
        return Trouble::connection;
    } catch (const TimeoutError&) {
        return Trouble::connection;
    } catch (const FileSystemError&) {
        return Trouble::disk;
    } catch (const DeferCommand&) {
        return Trouble::deferred;
    } catch (...) {
        return Trouble::other; // also UnauthorizedException and TransferGone
    }
}

// The file system's refusal that no later try mends: a full disk, a read-only one, a quota.
std::optional<files::WriteFault> lastingFault(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemError& disk) {
        return files::lastingWriteFault(disk.errorNumber());
    } catch (...) {
        return std::nullopt;
    }
}

// Failures of the environment that a later try may not meet again.
bool isRetryable(const std::exception_ptr& failure) {
    const Trouble trouble = troubleOf(failure);
    return trouble == Trouble::connection || (trouble == Trouble::disk && !lastingFault(failure));
}

// After these a download's part file is kept for a later try with the same transfer. After any
// other failure the server refused the transfer or its data, or the disk failed: nothing will
// resume it.
bool keepsPartFile(const std::exception_ptr& failure) {
    const Trouble trouble = troubleOf(failure);
    return trouble == Trouble::connection || trouble == Trouble::deferred;
}

// "15 minutes", "90 seconds".
QString durationText(Milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds >= 60 && seconds % 60 == 0) {
        return seconds == 60 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(seconds / 60);
    }
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

// A name for messages: a NUL shows as the symbol for it instead of ending the text.
QString shownName(QString text) {
    return text.replace(QChar(0), QChar(0x2400));
}

// Removes the part files that downloads into the folder left there longer than a day ago; `keep`
// is the one of the download that starts. Anything in the way is left alone.
void removeStaleParts(const files::Folder& folder, const QString& keep) {
    const std::int64_t oldestUs =
        (QDateTime::currentMSecsSinceEpoch() - TransferWorker::partFileLifetime.count()) * 1000;
    const QString prefix = TransferWorker::partFileName(QString());
    try {
        files::FolderReader reader(folder);
        files::FolderReader::Entry entry;
        while (reader.next(entry)) {
            // A copy's part file (which bears its source's times) is the copy's to remove.
            if (!entry.validName || !entry.name.startsWith(prefix) || entry.name == keep ||
                entry.name.startsWith(CopyJournal::partName(QString()))) {
                continue;
            }
            const std::optional<files::Details> details = reader.details();
            if (details && details->kind == files::Kind::file && details->modifiedUs < oldestUs) {
                folder.removeFile(entry.name);
            }
        }
    } catch (const FileSystemError&) {
        // A folder that cannot be listed or a part that cannot be removed waits for the next time.
    }
}

// A download's part file while chunks go in. The bytes of a chunk are written as they arrive and
// count once the chunk's digest matched; until then restart() cuts them off again, and so does the
// end of the object (a download that stops half-way), so the file's length stays the position.
class PartFile {
public:
    explicit PartFile(files::File file) : file_(std::move(file)), verified_(file_.details().size) {}
    ~PartFile() {
        try {
            restart();
        } catch (const std::exception&) {
            // The next try finds a longer part whose tail the digest did not check; the download's
            // own checks still end it cleanly at the announced size.
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The checked length: where the download stands.
    std::int64_t verified() const noexcept { return verified_; }
    // Back to the checked length, for a new chunk.
    void restart() {
        if (!clean_ && file_.isOpen()) {
            file_.truncate(verified_);
        }
        clean_ = true;
        written_ = 0;
        hash_.reset();
    }
    void write(QByteArrayView piece) {
        clean_ = false;
        file_.write(piece);
        hash_.add(piece);
        written_ += piece.size();
    }
    // Whether what was written since the last restart has this digest; when it has, it counts.
    bool commit(const QByteArray& sha256) {
        if (hash_.hex() != sha256) {
            return false;
        }
        verified_ += written_;
        written_ = 0;
        clean_ = true;
        return true;
    }
    void close() { file_.close(); }

private:
    files::File file_;
    std::int64_t verified_;
    std::int64_t written_ = 0;
    bool clean_ = false; // false: bytes past the checked length may be there
    Sha256 hash_;
};

} // namespace

namespace {

// Paces the answers that bring a transfer no further and ends a transfer that has moved no
// further for the stall limit.
class Headway {
public:
    Headway(Delay delay, std::shared_ptr<Clock> clock, Milliseconds limit, QString stalledMessage)
        : delay_(std::move(delay)), clock_(std::move(clock)), limit_(limit),
          stalledMessage_(std::move(stalledMessage)), lastGain_(clock_->steady()), askedAt_(lastGain_) {}

    // Just before a chunk call.
    void asking() { askedAt_ = clock_->steady(); }
    // The transfer moved on.
    void gained() {
        lastGain_ = clock_->steady();
        pause_ = firstPause;
    }
    // After an answer that brought nothing: the next ask goes out no sooner than the pause after
    // the last one (a server that held the ask as asked is not kept waiting more), the pause
    // doubles up to the wait asked of the server, and the transfer fails once the limit is reached.
    QCoro::Task<void> idle() {
        const Milliseconds since = clock_->steady() - askedAt_;
        if (since < pause_) {
            auto pausing = wait(pause_ - since);
            co_await std::move(pausing);
        }
        pause_ = std::min(pause_ * 2, longestPause);
        failWhenStalled();
    }
    // The wait a slow-down answer asks for, but no longer than the limit leaves.
    QCoro::Task<void> slowDown(Milliseconds asked) {
        auto pausing = wait(asked);
        co_await std::move(pausing);
        failWhenStalled();
    }

    static constexpr Milliseconds firstPause{1000};
    static constexpr Milliseconds longestPause{20000}; // what the server is asked to hold a download

private:
    QCoro::Task<void> wait(Milliseconds wanted) {
        const Milliseconds left = limit_ - (clock_->steady() - lastGain_);
        const Milliseconds waited = std::min(wanted, std::max(left, Milliseconds(0)));
        if (waited > Milliseconds(0)) {
            auto pausing = delay_(waited);
            co_await std::move(pausing);
        }
    }
    void failWhenStalled() const {
        if (clock_->steady() - lastGain_ >= limit_) {
            throw Error(stalledMessage_.arg(durationText(limit_)));
        }
    }

    Delay delay_;
    std::shared_ptr<Clock> clock_;
    Milliseconds limit_;
    QString stalledMessage_;
    Milliseconds lastGain_;
    Milliseconds askedAt_;
    Milliseconds pause_ = firstPause;
};

} // namespace

TransferWorker::TransferWorker(std::shared_ptr<AgentApi> api, std::shared_ptr<const Sandbox> sandbox,
                               std::shared_ptr<Indexer> indexer, std::shared_ptr<NetworkPolicy> network,
                               TransferOptions options)
    : api_(std::move(api)), sandbox_(std::move(sandbox)), indexer_(std::move(indexer)),
      network_(std::move(network)), options_(std::move(options)) {
    if (!options_.clock) {
        options_.clock = systemClock();
    }
    wait_ = [clock = options_.clock](Milliseconds wait) { return clock->sleep(wait); };
    if (options_.stop.stop_possible()) {
        wait_ = stoppableDelay(wait_, options_.stop);
        onStop_.emplace(options_.stop, [abort = abort_] { abort->abort(); });
    }
    if (!network_) {
        network_ = std::make_shared<AlwaysAllowed>();
    }
}

struct TransferWorker::Run {
    std::shared_ptr<TransferBoard::Ticket> ticket; // null without a board
    std::shared_ptr<RequestAbort> abort = std::make_shared<RequestAbort>();
    std::stop_source cancel;
    // The worker's wait, which the cancel cuts short too.
    Delay wait;
};

std::shared_ptr<TransferWorker::Run> TransferWorker::_startRun(const QString& transferId, const QString& name,
                                                               TransferRecord::Direction direction,
                                                               std::int64_t totalBytes) {
    auto run = std::make_shared<Run>();
    run->wait = wait_;
    // The engine's stop calls off the requests of every transfer.
    QObject::connect(abort_.get(), &RequestAbort::aborted, run->abort.get(), &RequestAbort::abort);
    if (abort_->isAborted()) {
        run->abort->abort();
    }
    if (options_.board) {
        // Cancelled, it waits no longer.
        run->wait = stoppableDelay(wait_, run->cancel.get_token());
        run->ticket = options_.board->begin(transferId, name, direction, totalBytes);
        run->ticket->onCancel([weak = std::weak_ptr<Run>(run)] {
            if (const std::shared_ptr<Run> cancelled = weak.lock()) {
                cancelled->cancel.request_stop();
                cancelled->abort->abort();
            }
        });
    }
    return run;
}

void TransferWorker::_ended(const Run& run, const std::exception_ptr& failure) {
    if (!run.ticket) {
        return;
    }
    if (failure) {
        run.ticket->failed(describeFailure(failure));
    } else {
        run.ticket->done();
    }
}

void TransferWorker::_cancelIfAsked(const Run& run) {
    if (run.ticket && run.ticket->cancelRequested()) {
        throw CommandFailure(QString::fromLatin1(TransferBoard::cancelledText));
    }
}

QString TransferWorker::partFileName(const QString& transferId) {
    return QStringLiteral(".quillbox-part-") + transferId;
}

template <typename T>
QCoro::Task<T> TransferWorker::_retrying(std::shared_ptr<Run> run, std::function<QCoro::Task<T>()> call) {
    int attempt = 0;
    Milliseconds wait = firstRetryWait;
    while (true) {
        _cancelIfAsked(*run);
        _stopIfAsked();
        std::exception_ptr failure;
        try {
            auto task = call();
            co_return co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        _cancelIfAsked(*run); // called off by the user, or by the stop: not failed by itself
        _stopIfAsked();
        if (!isRetryable(failure) || attempt >= maxRetries) {
            std::rethrow_exception(failure);
        }
        co_await run->wait(wait);
        if (wait < longestRetryWait) {
            wait *= 2;
        }
        ++attempt;
    }
}

void TransferWorker::_stopIfAsked() const {
    if (options_.stop.stop_requested()) {
        throw DeferCommand(QString::fromLatin1(engineStoppingMessage));
    }
}

QCoro::Task<void> TransferWorker::_checkNetwork() {
    auto asking = network_->blockReason();
    const std::optional<QString> reason = co_await std::move(asking);
    if (reason) {
        throw DeferCommand(*reason);
    }
}

QCoro::Task<Json> TransferWorker::send(Json payload) {
    const std::shared_ptr<Run> run =
        _startRun(textMember(payload, "transferId"), sandbox_->rules().basename(textMember(payload, "path")),
                  TransferRecord::Direction::sent, integerMember(payload, "totalBytes").value_or(0));
    std::exception_ptr failure;
    try {
        auto sending = _send(std::move(payload), run);
        Json result = co_await std::move(sending);
        _ended(*run, nullptr);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    _ended(*run, failure);
    std::rethrow_exception(failure);
}

QCoro::Task<Json> TransferWorker::_send(Json payload, std::shared_ptr<Run> run) {
    const QString transferId = payload::text(payload, "transferId");
    const std::int64_t totalBytes = payload::integer(payload, "totalBytes");
    const std::int64_t chunkSize = payload::integer(payload, "chunkSize");
    const QString requested = payload::text(payload, "path");
    if (chunkSize < 1) {
        payload::invalid("chunkSize", QStringLiteral("must be at least 1"));
    }
    const SandboxedPath path = sandbox_->resolve(requested);

    co_await _checkNetwork();

    rooted::checkpoint("send");
    // Shared with the reads that run on a worker thread: one may still run when the upload fails.
    const auto file = std::make_shared<const files::File>(rooted::openFile(path));
    if (file->details().size != totalBytes) {
        throw StateError(QStringLiteral("File changed since it was indexed — refresh and try again"));
    }

    Headway headway(run->wait, options_.clock, options_.stallLimit,
                    QStringLiteral("Upload failed: the server took no data for %1"));
    // A chunk read from the file, with its digest.
    struct Chunk {
        std::int64_t offset = -1;
        QByteArray bytes;
        QByteArray digest;
    };
    const auto readChunk = [file, chunkSize, totalBytes](std::int64_t at) {
        Chunk chunk;
        chunk.offset = at;
        chunk.bytes = file->read(at, std::max<std::int64_t>(0, std::min(chunkSize, totalBytes - at)));
        chunk.digest = sha256Hex(chunk.bytes);
        return chunk;
    };
    std::int64_t offset = 0;
    std::int64_t furthest = 0;
    // The chunk after the one under way, read and digested on a worker thread while that one's
    // request goes out: the event loop hands its body to the network thread piece by piece
    // meanwhile. Used when the server asks for it next. Never more than these two are held.
    std::optional<decltype(startOnWorker(QThreadPool::globalInstance(), readChunk, offset))> ahead;
    do {
        Chunk current;
        if (ahead) {
            auto reading = std::move(*ahead);
            ahead.reset();
            auto outcome = co_await reading;
            if (!outcome.failure && outcome.value->offset == offset) {
                current = outcome.take();
            } // otherwise read again now; a failure then ends the upload
        }
        if (current.offset != offset) {
            current = readChunk(offset);
        }
        const std::int64_t following = offset + current.bytes.size();
        const std::shared_ptr<AgentApi> api = api_;
        auto putting = _retrying<ChunkPut>(
            run, [api, transferId, offset, bytes = current.bytes, digest = current.digest,
                  abort = run->abort] { return api->putChunk(transferId, offset, bytes, digest, abort); });
        current = Chunk(); // the request holds its own copy
        headway.asking();
        if (following < totalBytes) {
            ahead = startOnWorker(QThreadPool::globalInstance(), readChunk, following);
        }
        const ChunkPut answer = co_await std::move(putting);
        if (answer.retryAfter) {
            auto pausing = headway.slowDown(*answer.retryAfter);
            co_await std::move(pausing);
        } else {
            if (*answer.nextOffset < 0) {
                throw TypeError(
                    QStringLiteral("Invalid response from the server: the next offset is negative"));
            }
            offset = *answer.nextOffset;
            if (offset > furthest) {
                furthest = offset;
                headway.gained();
                if (run->ticket) {
                    run->ticket->progress(std::min(furthest, totalBytes));
                }
            } else if (offset < totalBytes) {
                // The server took nothing, or wants data it had again.
                auto pausing = headway.idle();
                co_await std::move(pausing);
            }
        }
        // The network policy is asked again every four chunks: a switch to a metered connection
        // pauses an upload within a few chunks, without a check per request.
        if (offset < totalBytes && offset % (4 * chunkSize) == 0) {
            co_await _checkNetwork();
        }
        _cancelIfAsked(*run);
    } while (offset < totalBytes);
    co_return Json::object();
}

QCoro::Task<Json> TransferWorker::receive(Json payload) {
    const std::shared_ptr<Run> run =
        _startRun(textMember(payload, "transferId"), textMember(payload, "name"),
                  TransferRecord::Direction::received, integerMember(payload, "totalBytes").value_or(0));
    std::exception_ptr failure;
    try {
        auto receiving = _receive(payload, run);
        Json result = co_await std::move(receiving);
        _ended(*run, nullptr);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<files::WriteFault> fault = lastingFault(failure);
    if (!fault) {
        _ended(*run, failure);
        std::rethrow_exception(failure);
    }
    // Said once, of the file the user looks for (never of its part file), with the space there is
    // now that the part file is gone.
    const QString name = payload::text(payload, "name");
    const std::int64_t totalBytes = payload::integer(payload, "totalBytes");
    std::int64_t freeBytes = 0;
    try {
        // The nearest folder that is there: a full disk may have refused the target folder itself.
        for (QString folder = sandbox_->resolve(payload::text(payload, "folder")).path();
             !folder.isEmpty() && folder != QFileInfo(folder).path(); folder = QFileInfo(folder).path()) {
            if (const DiskSpace space = diskSpace(folder); space.totalBytes > 0) {
                freeBytes = space.freeBytes;
                break;
            }
        }
    } catch (const std::exception&) {
        // Said without the free space.
    }
    const CommandFailure said(writeFaultText(*fault, shownName(name), totalBytes, freeBytes));
    _ended(*run, std::make_exception_ptr(said));
    throw said;
}

QCoro::Task<Json> TransferWorker::_receive(Json payload, std::shared_ptr<Run> run) {
    const QString transferId = payload::text(payload, "transferId");
    const std::int64_t totalBytes = payload::integer(payload, "totalBytes");
    const QString requestedFolder = payload::text(payload, "folder");
    const QString name = payload::text(payload, "name");
    if (totalBytes < 0) {
        payload::invalid("totalBytes", QStringLiteral("must not be negative"));
    }
    const SandboxedPath folder = sandbox_->resolve(requestedFolder);
    const PathRules& rules = sandbox_->rules();
    const QString partName = partFileName(transferId);
    if (!isPlainName(name) || transferId.isEmpty() || hasAnySeparator(transferId) ||
        !rules.nameProblem(partName).isEmpty()) {
        throw StateError(QStringLiteral("Invalid file name"));
    }
    // Whatever the file system would refuse as the final name is refused before the first byte.
    if (const QString problem = rules.nameProblem(name); !problem.isEmpty()) {
        throw FileSystemError(QStringLiteral("Save download"), shownName(rules.join(folder.path(), name)),
                              problem);
    }
    if (name.startsWith(QLatin1String(".quillbox"))) {
        // The agent's own names (its trash folder, its part files) are never made by the server.
        throw SandboxViolation(QStringLiteral("Protected path: ") + rules.join(requestedFolder, name));
    }

    sandbox_->mustBeWritable(folder);
    // A name the user keeps from the server is refused like a path outside the shared folders.
    sandbox_->resolve(rules.join(folder.path(), name));

    co_await _checkNetwork();

    rooted::checkpoint("receive");
    const auto target = std::make_shared<const files::Folder>(rooted::makeFolders(folder));
    removeStaleParts(*target, partName);

    // The part file's length is how far an earlier try got. Anything else at its name (a link
    // someone left there) is not written through.
    switch (target->kindOf(partName)) {
    case files::Kind::missing:
    case files::Kind::file:
        break;
    case files::Kind::link:
        target->removeFile(partName);
        break;
    default:
        throw FileSystemError(QStringLiteral("Could not write the download"), target->pathOf(partName),
                              QStringLiteral("Something that is not a file is in the way"));
    }
    auto part = std::make_shared<PartFile>(target->createFile(partName, true));
    if (totalBytes < part->verified()) {
        part.reset();
        target->removeFile(partName);
        part = std::make_shared<PartFile>(target->createFile(partName, true));
    }

    QString finalName;
    std::exception_ptr failure;
    try {
        Headway headway(run->wait, options_.clock, options_.stallLimit,
                        QStringLiteral("Download failed: no data arrived for %1"));
        int mismatches = 0;
        while (part->verified() < totalBytes) {
            const std::int64_t offset = part->verified();
            const std::shared_ptr<AgentApi> api = api_;
            auto getting = _retrying<std::optional<ChunkStreamed>>(
                run, [api, transferId, offset, totalBytes, part, run] {
                    part->restart();
                    return api->streamChunk(
                        transferId, offset, totalBytes - offset,
                        [part, run, at = offset](QByteArrayView piece) mutable {
                            part->write(piece);
                            at += piece.size();
                            if (run->ticket) {
                                run->ticket->progress(at);
                            }
                        },
                        run->abort);
                });
            headway.asking();
            const std::optional<ChunkStreamed> chunk = co_await std::move(getting);
            if (!chunk || chunk->size == 0) {
                // No data yet (an empty 200 is no better than a 204).
                auto pausing = headway.idle();
                co_await std::move(pausing);
                continue;
            }
            if (!part->commit(chunk->sha256)) {
                part->restart();
                if (++mismatches >= options_.maxDigestMismatches) {
                    throw Error(QStringLiteral("Download failed: the data at offset %1 kept arriving damaged")
                                    .arg(offset));
                }
                continue;
            }
            mismatches = 0;
            headway.gained();
            _cancelIfAsked(*run);
        }
        part->close();

        // The final name is the first free one; a name taken between the look and the rename is
        // never replaced: the look is made again.
        for (int attempt = 1;; ++attempt) {
            finalName = entity::freeName(*target, name);
            if (const QString problem = rules.nameProblem(finalName); !problem.isEmpty()) {
                // The name was taken, and the numbered one is too long.
                throw FileSystemError(QStringLiteral("Save download"), rules.join(folder.path(), finalName),
                                      problem);
            }
            try {
                target->rename(partName, *target, finalName);
                break;
            } catch (const files::TargetExists&) {
                if (attempt >= partFileRenameAttempts) {
                    throw;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !keepsPartFile(failure)) {
        // Closed now, whoever still holds it: the space of a removed file comes free only then.
        try {
            part->close();
        } catch (const FileSystemError&) {
            // It goes anyway.
        }
    }
    part.reset();
    if (failure) {
        if (!keepsPartFile(failure)) {
            try {
                target->removeFile(partName);
            } catch (const FileSystemError&) {
                // Too old to be resumed a day from now, it goes then.
            }
        }
        std::rethrow_exception(failure);
    }

    const SandboxedPath placed = folder.child(finalName);

    auto indexing = indexer_->indexPath(placed);
    co_await std::move(indexing);

    const auto details = target->detailsOf(finalName);
    Json result = Json::object();
    result["path"] = toUtf8(placed.path());
    result["sizeBytes"] = details ? details->size : 0;
    co_return result;
}

} // namespace quillbox
