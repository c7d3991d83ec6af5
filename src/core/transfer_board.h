#pragma once

#include "core/json.h"
#include "core/timing.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillbox {

// One upload or download as the front ends show it.
struct TransferRecord {
    enum class Direction {
        sent,     // from this computer to the dashboard
        received, // from the dashboard into a shared folder
    };
    enum class State { running, done, failed, cancelled };

    QString id;   // the server's transfer id
    QString name; // the file's name
    Direction direction = Direction::received;
    State state = State::running;
    std::int64_t totalBytes = 0;
    std::int64_t doneBytes = 0;
    // Over the last few seconds; 0 while not known (just started, or ended).
    std::int64_t bytesPerSecond = 0;
    QString error; // why it failed
    QDateTime startedAt;
    QDateTime endedAt; // invalid while running

    // {"id", "name", "direction": "sent"|"received", "state": "running"|"done"|"failed"|
    // "cancelled", "totalBytes", "doneBytes", "bytesPerSecond", "error" (only when failed),
    // "startedAt", "endedAt" (ISO 8601 UTC, the latter once ended)}.
    Json toJson() const;
    // Raises TypeError unless it is such an object with known words and whole numbers; times that
    // are not valid count as missing.
    static TransferRecord fromJson(const Json& object);

    bool operator==(const TransferRecord&) const = default;
};

struct TransferBoardOptions {
    // The wall clock, for the start and end times; the system's by default.
    std::function<QDateTime()> now;
    // A monotonic clock, for the speed; the steady clock by default.
    std::function<Milliseconds()> clock;
    std::size_t keptEnded = 20;
    // How far back the speed looks.
    Milliseconds speedWindow{5000};
    // Progress is told at most this often (a start and an end always at once).
    Milliseconds progressInterval{250};
};

// The transfers under way and the last ones that ended, kept by the engine for the front ends, and
// the way to cancel one. A transfer holds a Ticket while it runs; the board forgets all but the
// newest `keptEnded` ended ones. Everything runs on the thread of the engine.
class TransferBoard : public std::enable_shared_from_this<TransferBoard> {
public:
    // The text a transfer cancelled on this computer fails with, at the server too.
    static constexpr auto cancelledText = "Cancelled on the computer";

    using Options = TransferBoardOptions;

    // A running transfer's hold on its line: progress, its end, and whether it was cancelled. A
    // ticket dropped while still running ends its line as failed (without a reason).
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // How many bytes have moved so far.
        void progress(std::int64_t doneBytes);
        void done();
        void failed(const QString& error);
        // True once the user asked to cancel it.
        bool cancelRequested() const noexcept { return cancelRequested_; }
        // Called once when the user cancels it (the transfer calls its requests off).
        void onCancel(std::function<void()> action) { onCancel_ = std::move(action); }

    private:
        friend class TransferBoard;
        Ticket(std::weak_ptr<TransferBoard> board, std::uint64_t serial)
            : board_(std::move(board)), serial_(serial) {}
        void _end(TransferRecord::State state, const QString& error);

        std::weak_ptr<TransferBoard> board_;
        std::uint64_t serial_; // the line's, which a retry of the same transfer does not share
        bool ended_ = false;
        bool cancelRequested_ = false;
        std::function<void()> onCancel_;
    };

    static std::shared_ptr<TransferBoard> create(Options options = {});

    // A new line, running. A transfer of the same id that ran before (a retry) starts over.
    std::shared_ptr<Ticket> begin(const QString& id, const QString& name, TransferRecord::Direction direction,
                                  std::int64_t totalBytes);
    // Asks the running transfer of this id to stop: it ends as cancelled, and fails at the server
    // with cancelledText. False when no transfer of that id runs.
    bool cancel(const QString& id);

    // Running ones first (oldest first), then the ended ones (newest first).
    QList<TransferRecord> records() const;
    // Called after every change of the records.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    explicit TransferBoard(Options options);
    struct Line {
        std::uint64_t serial = 0;
        TransferRecord record;
        std::weak_ptr<Ticket> ticket;
        std::deque<std::pair<Milliseconds, std::int64_t>> samples; // (clock, doneBytes)
    };
    Line* _find(std::uint64_t serial);
    void _changed() const;

    Options options_;
    std::vector<Line> lines_; // in the order they began
    std::uint64_t nextSerial_ = 1;
    std::function<void()> onChange_;
    std::optional<Milliseconds> progressToldAt_;
};

} // namespace quillbox
