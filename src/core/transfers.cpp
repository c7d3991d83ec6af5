/*
 * Moves files between the shared folders and the server in chunks, each with a SHA-256 digest.
 * Both directions read the payload, pass the path through the sandbox, ask the network policy and
 * only then touch the disk. In send the server's answers decide the next offset; in receive the
 * length of a part file does, so a later try goes on where an earlier one stopped. Single chunk
 * calls go through _retrying, while a refusal by the network policy leaves as DeferCommand and is
 * not retried here.
 */
#include "core/transfers.h"

#include "core/digest.h"
#include "core/entity_moves.h"
#include "core/file_system.h"
#include "core/indexer.h"
#include "core/payload.h"
#include "core/rooted.h"
#include "core/sandbox.h"

namespace quillbox {

namespace {

// Counts the tries after the first, so a call that keeps failing is made seven times.
constexpr int maxRetries = 6;
constexpr Milliseconds firstRetryWait{2000};
constexpr Milliseconds longestRetryWait{30000};
constexpr int partFileRenameAttempts = 10;

// Failures of the environment that a later try may not meet again.
bool isRetryable(const std::exception_ptr& failure) {
    // Handlers are tried in order, so a refused login or a vanished transfer is settled before the
    // status test. There, 503 is worth another try and 404 is not.
    try {
        std::rethrow_exception(failure);
    } catch (const UnauthorizedException&) {
        return false;
    } catch (const TransferGone&) {
        return false;
    } catch (const ApiException& api) {
        return api.statusCode() >= 500;
    } catch (const TransportError&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (const FileSystemError&) {
        return true;
    } catch (...) {
        return false; // type errors, state errors and other faults of the program or the data
    }
}

// Both separators count on every platform, whichever one the local file system uses.
bool hasSeparator(const QString& text) {
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

} // namespace

TransferWorker::TransferWorker(std::shared_ptr<AgentApi> api, std::shared_ptr<const Sandbox> sandbox,
                               std::shared_ptr<Indexer> indexer, std::shared_ptr<NetworkPolicy> network,
                               TransferOptions options)
    : api_(std::move(api)), sandbox_(std::move(sandbox)), indexer_(std::move(indexer)),
      network_(std::move(network)), options_(std::move(options)) {
    // Only the delay and the network policy have defaults; the API, the sandbox and the indexer
    // are used without a null test and must be given.
    if (!options_.delay) {
        options_.delay = realDelay();
    }
    if (!network_) {
        network_ = std::make_shared<AlwaysAllowed>();
    }
}

// The same id gives the same name, which is how receive finds an earlier try's file. The prefix
// falls under the names receive refuses, so a download's final name cannot clash with a part file.
QString TransferWorker::partFileName(const QString& transferId) {
    return QStringLiteral(".quillbox-part-") + transferId;
}

// Takes a function rather than a task because a task runs only once; each try needs a fresh one.
template <typename T> QCoro::Task<T> TransferWorker::_retrying(std::function<QCoro::Task<T>()> call) {
    int attempt = 0;
    Milliseconds wait = firstRetryWait;
    while (true) {
        std::exception_ptr failure;
        try {
            auto task = call();
            co_return co_await std::move(task);
        } catch (...) {
            // Kept for use after the handler, since C++ does not allow co_await inside a catch
            // block.
            failure = std::current_exception();
        }
        if (!isRetryable(failure) || attempt >= maxRetries) {
            std::rethrow_exception(failure);
        }
        co_await options_.delay(wait);
        // The wait just used is tested, not the next one, so six retries wait 2, 4, 8, 16, 32 and
        // 32 seconds.
        if (wait < longestRetryWait) {
            wait *= 2;
        }
        ++attempt;
    }
}

QCoro::Task<void> TransferWorker::_checkNetwork() {
    auto asking = network_->blockReason();
    const std::optional<QString> reason = co_await std::move(asking);
    if (reason) {
        throw DeferCommand(*reason);
    }
}

// Progress lives only in the local offset, so each new send starts by offering offset 0 and
// follows the server from there.
QCoro::Task<Json> TransferWorker::send(Json payload) {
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
    const files::File file = rooted::openFile(path);
    // The size is checked on the opened file, before any byte is sent, so chunks are not cut by an
    // outdated length.
    if (file.details().size != totalBytes) {
        throw StateError(QStringLiteral("File changed since it was indexed — refresh and try again"));
    }

    std::int64_t offset = 0;
    do {
        // The last chunk takes what is left: 2500 bytes in chunks of 1000 go as 1000, 1000 and
        // 500. An empty file still makes one request, with no bytes, because the loop tests at its
        // end.
        const std::int64_t wanted = std::max<std::int64_t>(0, std::min(chunkSize, totalBytes - offset));
        QByteArray bytes = file.read(offset, wanted);
        const QByteArray digest = sha256Hex(bytes);
        const std::shared_ptr<AgentApi> api = api_;
        auto putting = _retrying<ChunkPut>([api, transferId, offset, bytes, digest] {
            return api->putChunk(transferId, offset, bytes, digest);
        });
        bytes = QByteArray(); // the request holds its own copy; keep one chunk in memory
        const ChunkPut answer = co_await std::move(putting);
        // A server that asks for a pause leaves the offset alone, so the same chunk is read and
        // offered again.
        if (answer.retryAfter) {
            co_await options_.delay(*answer.retryAfter);
        } else {
            if (*answer.nextOffset < 0) {
                throw TypeError(
                    QStringLiteral("Invalid response from the server: the next offset is negative"));
            }
            offset = *answer.nextOffset;
        }
        // With chunks of 1000 the policy is asked again at 4000, 8000 and so on, so a long upload
        // can stop midway when the network is no longer allowed.
        if (offset < totalBytes && offset % (4 * chunkSize) == 0) {
            co_await _checkNetwork();
        }
    } while (offset < totalBytes);
    co_return Json::object();
}

// Writes under a part name and renames only when all bytes are there, so an unfinished download
// never shows under its final name.
QCoro::Task<Json> TransferWorker::receive(Json payload) {
    const QString transferId = payload::text(payload, "transferId");
    const std::int64_t totalBytes = payload::integer(payload, "totalBytes");
    const QString requestedFolder = payload::text(payload, "folder");
    const QString name = payload::text(payload, "name");
    if (totalBytes < 0) {
        payload::invalid("totalBytes", QStringLiteral("must not be negative"));
    }
    const SandboxedPath folder = sandbox_->resolve(requestedFolder);
    // Both texts become file names inside the folder; a separator in either could lead elsewhere.
    if (name.isEmpty() || hasSeparator(name) || name == QLatin1String(".") || name == QLatin1String("..") ||
        transferId.isEmpty() || hasSeparator(transferId)) {
        throw StateError(QStringLiteral("Invalid file name"));
    }
    if (name.startsWith(QLatin1String(".quillbox"))) {
        // The agent's own names (its trash folder, its part files) are never made by the server.
        throw SandboxViolation(QStringLiteral("Protected path: ") +
                               sandbox_->rules().join(requestedFolder, name));
    }

    // Asked before the folders are made, so a deferred download leaves no new folder behind.
    co_await _checkNetwork();

    rooted::checkpoint("receive");
    const auto target = std::make_shared<const files::Folder>(rooted::makeFolders(folder));
    const QString partName = partFileName(transferId);

    // The part file's length is how far an earlier try got. Anything else at its name (a link
    // someone left there) is not written through.
    std::int64_t offset = 0;
    switch (target->kindOf(partName)) {
    case files::Kind::missing:
        break;
    case files::Kind::file:
        offset = target->detailsOf(partName).value_or(files::Details{}).size;
        break;
    case files::Kind::link:
        target->removeFile(partName);
        break;
    default:
        throw FileSystemError(QStringLiteral("Could not write the download"), target->pathOf(partName),
                              QStringLiteral("Something that is not a file is in the way"));
    }
    // More bytes than the whole download cannot be a beginning of it, so the part is dropped and
    // the download starts at 0.
    if (totalBytes < offset) {
        target->removeFile(partName);
        offset = 0;
    }

    {
        files::File part = target->createFile(partName, true, offset == 0);
        int mismatches = 0;
        while (offset < totalBytes) {
            const std::shared_ptr<AgentApi> api = api_;
            auto getting = _retrying<std::optional<ChunkGet>>(
                [api, transferId, offset] { return api->getChunk(transferId, offset); });
            std::optional<ChunkGet> chunk = co_await std::move(getting);
            if (!chunk) {
                continue; // no data yet; the server's wait paces the next ask
            }
            // A damaged chunk is not written, and the same offset is asked for again. Only damage
            // in a row counts: with a limit of 3, the third bad chunk fails the download, but a
            // good one resets the count.
            if (sha256Hex(chunk->bytes) != chunk->sha256) {
                if (++mismatches >= options_.maxDigestMismatches) {
                    throw Error(QStringLiteral("Download failed: the data at offset %1 kept arriving damaged")
                                    .arg(offset));
                }
                continue;
            }
            mismatches = 0;
            part.write(chunk->bytes);
            // Moves by what arrived, not by a fixed chunk size, which keeps the offset equal to
            // the part's length.
            offset += chunk->bytes.size();
        }
        // Closed before the rename, which Windows can refuse while a file is open.
        part.close();
    }

    // The final name is the first free one; a name taken between the look and the rename is
    // never replaced: the look is made again.
    QString finalName;
    for (int attempt = 1;; ++attempt) {
        finalName = entity::freeName(*target, name);
        try {
            target->rename(partName, *target, finalName);
            break;
        } catch (const files::TargetExists&) {
            if (attempt >= partFileRenameAttempts) {
                throw;
            }
        }
    }
    // From here on the name may differ from the requested one, so the indexer and the reply both
    // use the name actually taken.
    const SandboxedPath placed = folder.child(finalName);

    auto indexing = indexer_->indexPath(placed);
    co_await std::move(indexing);

    const auto details = target->detailsOf(finalName);
    Json result = Json::object();
    result["path"] = toUtf8(placed.path());
    // The size is read back from the disk; it is 0 if the file is already gone again.
    result["sizeBytes"] = details ? details->size : 0;
    co_return result;
}

} // namespace quillbox
