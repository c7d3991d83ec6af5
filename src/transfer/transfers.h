#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/timing.h"
#include "core/transfer_board.h"
#include "server/api.h"
#include "transfer/network_policy.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillbox {

class Indexer;
class Sandbox;

struct TransferOptions {
    // Every wait (retries, the server's slow-down answers, the pauses after empty answers) runs on
    // this clock, and its monotonic time paces those pauses and the limit below; systemClock() by
    // default.
    std::shared_ptr<Clock> clock;
    // How often in a row a downloaded chunk may arrive with a wrong digest before the download
    // gives up.
    int maxDigestMismatches = 8;
    // A transfer that moves no further for this long fails: a download that gets no data, an
    // upload whose data the server does not take.
    Milliseconds stallLimit{15 * 60 * 1000};
    // The engine's stop: a transfer under way ends soon after it (its chunk exchange called off,
    // its waits cut short) with DeferCommand, and a download keeps its part file for the next try.
    std::stop_token stop;
    // Where each transfer shows while it runs and after, and where the user cancels one: it then
    // fails with TransferBoard::cancelledText (its requests and waits called off, a download's part
    // file removed). None when null.
    std::shared_ptr<TransferBoard> board;
};

// Moves file contents between the shared folders and the server in checked chunks: "transfer_send"
// uploads a file, "transfer_receive" downloads one into a shared folder. Both resume: the server
// tells an upload where to go on, and a download keeps a part file whose length is its position.
// An upload holds one chunk in memory at a time; a download streams each chunk into its part file
// as it arrives and keeps it only once its digest matched, never past the announced size.
// Answers that bring a transfer no further are paced (a growing pause, up to the wait asked of the
// server), and a transfer that moves no further for stallLimit fails. A download that failed for
// good (refused by the server, bad data, a disk error) removes its part file; one cut off by the
// connection or by the server's trouble keeps it for a later try, and part files left for longer
// than a day are removed by the next download into their folder.
class TransferWorker {
public:
    TransferWorker(std::shared_ptr<AgentApi> api, std::shared_ptr<const Sandbox> sandbox,
                   std::shared_ptr<Indexer> indexer, std::shared_ptr<NetworkPolicy> network,
                   TransferOptions options = {});

    // Uploads `path` in chunks of `chunkSize`; gives an empty object.
    QCoro::Task<Json> send(Json payload);
    // Downloads into `folder` under `name` (or the first free numbered variant of it); gives the
    // final `path` and its `sizeBytes`. A full disk, a used-up quota, a read-only disk or a name
    // the file system refuses fails at once, untried again, with one CommandFailure that names
    // the file ("Not enough space on the disk for holiday.mp4 (needs 16 MB, 3.9 MB free)"), and
    // the part file removed.
    QCoro::Task<Json> receive(Json payload);

    // The part file of a download: ".quillbox-part-<transferId>" directly in the target folder.
    static QString partFileName(const QString& transferId);
    // How long a part file is kept for a later try.
    static constexpr Milliseconds partFileLifetime{24 * 60 * 60 * 1000};

private:
    // One transfer's own: its line on the board, the abort of its requests, and its waits, which
    // the user's cancel and the engine's stop both cut short.
    struct Run;
    std::shared_ptr<Run> _startRun(const QString& transferId, const QString& name,
                                   TransferRecord::Direction direction, std::int64_t totalBytes);
    // Ends the transfer's line on the board: done without a failure.
    static void _ended(const Run& run, const std::exception_ptr& failure);
    QCoro::Task<Json> _send(Json payload, std::shared_ptr<Run> run);
    QCoro::Task<Json> _receive(Json payload, std::shared_ptr<Run> run);
    // Runs one chunk call, retrying failures of the environment (connections, timeouts, file
    // system, statuses from 500) after 2, 4, 8, 16, 32 and 32 s; anything else is raised at once.
    template <typename T>
    QCoro::Task<T> _retrying(std::shared_ptr<Run> run, std::function<QCoro::Task<T>()> call);
    static void _cancelIfAsked(const Run& run);
    QCoro::Task<void> _checkNetwork();
    std::shared_ptr<AgentApi> api_;
    std::shared_ptr<const Sandbox> sandbox_;
    std::shared_ptr<Indexer> indexer_;
    void _stopIfAsked() const;
    std::shared_ptr<NetworkPolicy> network_;
    TransferOptions options_;
    Delay wait_; // on the clock, cut short by the stop
    std::shared_ptr<RequestAbort> abort_ = std::make_shared<RequestAbort>();
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

} // namespace quillbox
