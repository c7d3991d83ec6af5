#pragma once

#include "devserver/database.h"
#include "devserver/wire.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::devserver {

enum class CommandState { queued, delivered, deferred, succeeded, failed, canceled };

std::string stateName(CommandState state);

// One command queued for one device, and what became of it.
struct Command {
    std::string id;
    std::string deviceId;
    std::string type;
    Json payload = Json::object();
    std::optional<std::string> transferId; // the transfer that the command carries out
    // What the server knows of the command's object and that the device is not told: the index
    // entry that a delete removes, the trash item that a restore brings back.
    Json subject = nullptr;
    CommandState state = CommandState::queued;
    SystemTime createdAt;
    std::optional<SystemTime> deliveredAt;
    std::optional<SystemTime> finishedAt;
    int deliveries = 0;
    int deferrals = 0;
    Json result = nullptr;            // what the device reported with its result
    std::optional<std::string> error; // the failure, or the reason of the latest deferral
    // A deferred command is offered again from this time on; a delivered one when its lease ends.
    SteadyTime readyAt;

    bool finished() const {
        return state == CommandState::succeeded || state == CommandState::failed ||
               state == CommandState::canceled;
    }
};

// What a device reports for a command.
struct CommandResult {
    bool ok = false;
    Json result = nullptr;
    bool defer = false;
    std::optional<std::string> error;
};

// Commands per device, handed out by long polls. A deferred command is offered again after the
// defer delay; a delivered command without a result is offered again when its lease runs out.
//
// Every command and its outcome is kept in the database, written before a call returns (the images
// of "thumbnails" results excepted). When the server starts again, commands that were delivered are
// offered again when their lease has run out, as if the server had never stopped.
class CommandQueue {
public:
    struct Options {
        Milliseconds lease{std::chrono::minutes(2)};
        Milliseconds deferDelay{std::chrono::seconds(10)};
        std::size_t maxPerPoll = 10;
        // Finished commands kept per device when the server starts; older ones are forgotten.
        std::size_t history = 1000;
    };

    struct Poll {
        bool authorized = true;
        std::vector<Command> commands;
    };

    enum class Report { recorded, alreadyFinished, unknown };
    enum class Cancel { canceled, alreadyFinished, delivered, unknown };

    // Loads the commands that the database holds.
    CommandQueue(Database& database, Options options);

    Command enqueue(const std::string& deviceId, std::string type, Json payload,
                    std::optional<std::string> transferId, SystemTime now, Json subject = nullptr);

    // Waits up to `wait` for commands that the device may run and hands them out, at most
    // maxPerPoll, oldest first; answers at once when some are ready. `authorized` is asked, under the
    // queue's lock, before anything is handed out; when it says no the poll ends unauthorised.
    // `attended`, when given, is asked before anything is handed out and every second: when the
    // device no longer waits for the answer, the poll ends without commands.
    Poll poll(const std::string& deviceId, Milliseconds wait, const std::function<bool()>& authorized,
              const std::function<bool()>& attended = {});

    // Records a device's result. A command of another device counts as unknown; a second result for
    // a finished command changes nothing.
    std::pair<Report, std::optional<Command>> report(const std::string& deviceId,
                                                     const std::string& commandId,
                                                     const CommandResult& result, SystemTime now);

    // Cancels a command that the device has not been given (queued or deferred).
    std::pair<Cancel, std::optional<Command>> cancel(const std::string& commandId, SystemTime now);
    // Cancels every unfinished command of a device, delivered ones included (a revoked device).
    std::vector<Command> cancelAll(const std::string& deviceId, const std::string& reason, SystemTime now);
    // Cancels the unfinished commands that carry out a transfer (whose staged bytes are gone).
    std::vector<Command> cancelTransfers(const std::string& reason, SystemTime now);
    // Forgets every command of a device.
    void forget(const std::string& deviceId);

    std::optional<Command> find(const std::string& commandId) const;
    // Waits up to `wait` for the command to finish; gives it in whatever state it is then.
    std::optional<Command> waitFinished(const std::string& commandId, Milliseconds wait);
    std::vector<Command> forDevice(const std::string& deviceId) const; // newest first
    std::size_t pending(const std::string& deviceId) const;            // queued or deferred
    std::size_t running(const std::string& deviceId) const;            // delivered, without a result

    // Makes waiting polls look again (after a token changed).
    void wake();
    // Ends every wait at once, now and from now on.
    void shutdown();

private:
    void _finish(Command& command, CommandState state, SystemTime now);
    void _save(const std::vector<const Command*>& commands);
    // Unfinished commands of the device that it has been given (`delivered`) or not.
    std::size_t _countOpen(const std::string& deviceId, bool delivered) const;
    std::vector<Command> _cancel(const std::vector<std::string>& ids, const std::string& reason,
                                 SystemTime now);

    Database& database_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Command> commands_;                 // id -> command
    std::map<std::string, std::vector<std::string>> open_;    // device -> unfinished ids, oldest first
    std::map<std::string, std::vector<std::string>> history_; // device -> every id, oldest first
};

} // namespace pellomar::devserver
