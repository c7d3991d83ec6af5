/*
 * Holds each device's commands in memory, mirrors them to the database and hands them out to long
 * polls. A command starts queued, becomes delivered when a poll takes it, and then finishes or is
 * deferred by the device's report; delivered and deferred ones are offered again once their
 * readyAt has passed. One mutex guards the maps, and one condition variable wakes both polls and
 * callers waiting for a result. Changes are made on a copy, saved, and only then put in the maps,
 * so an exception while saving leaves the memory as it was.
 */
#include "devserver/command_queue.h"

#include "devserver/crypto.h"

#include <algorithm>

namespace pellomar::devserver {

namespace {

// Read by stateFromName to turn stored names back into states; a state left out here would be
// loaded as canceled.
constexpr CommandState allStates[] = {CommandState::queued,   CommandState::delivered,
                                      CommandState::deferred, CommandState::succeeded,
                                      CommandState::failed,   CommandState::canceled};

// An unrecognized name becomes canceled, a finished state, so such a command is never handed out.
CommandState stateFromName(const std::string& name) {
    for (CommandState state : allStates) {
        if (stateName(state) == name) {
            return state;
        }
    }
    return CommandState::canceled;
}

// JSON null is stored as an SQL NULL, which jsonFrom turns back into JSON null.
std::optional<std::string> jsonText(const Json& value) {
    return value.is_null() ? std::nullopt : std::optional(value.dump());
}

// Text that does not parse gives a discarded JSON value instead of an exception, so one bad row
// does not stop the loading.
Json jsonFrom(const std::optional<std::string>& text) {
    return text ? Json::parse(*text, nullptr, /*allow_exceptions=*/false) : Json(nullptr);
}

// How often a held poll looks whether its device still waits for the answer.
constexpr Milliseconds attendanceCheck{1000};

} // namespace

// These names are also what the database stores and what the constructor's SQL matches, so
// changing one affects rows already written.
std::string stateName(CommandState state) {
    switch (state) {
    case CommandState::queued:
        return "queued";
    case CommandState::delivered:
        return "delivered";
    case CommandState::deferred:
        return "deferred";
    case CommandState::succeeded:
        return "succeeded";
    case CommandState::failed:
        return "failed";
    case CommandState::canceled:
        return "canceled";
    }
    return "unknown";
}

CommandQueue::CommandQueue(Database& database, Options options) : database_(database), options_(options) {
    const SteadyTime now = std::chrono::steady_clock::now();
    database_.write([&](Connection& connection) {
        // Old finished commands are forgotten, the newest `history` of each device kept.
        connection
            .query("DELETE FROM commands WHERE state IN ('succeeded', 'failed', 'canceled') AND rowid NOT IN "
                   "(SELECT rowid FROM (SELECT rowid, row_number() OVER (PARTITION BY device ORDER BY rowid "
                   "DESC) "
                   "AS age FROM commands WHERE state IN ('succeeded', 'failed', 'canceled')) WHERE age <= ?)")
            .bind(static_cast<std::int64_t>(options_.history))
            .run();
        // Reading by rowid restores the order of creation, since later saves update a row in
        // place. That is what makes open_ and history_ run oldest first.
        Query rows = connection.query("SELECT id, device, type, payload, subject, transfer_id, state, "
                                      "created_at, delivered_at, finished_at, "
                                      "deliveries, deferrals, result, error FROM commands ORDER BY rowid");
        rows.run();
        while (rows.next()) {
            Command command;
            command.id = rows.text(0);
            command.deviceId = rows.text(1);
            command.type = rows.text(2);
            command.payload = jsonFrom(rows.text(3));
            command.subject = jsonFrom(rows.optionalText(4));
            command.transferId = rows.optionalText(5);
            command.state = stateFromName(rows.text(6));
            command.createdAt = fromMillis(rows.integer(7));
            command.deliveredAt = fromMillis(rows.optionalInteger(8));
            command.finishedAt = fromMillis(rows.optionalInteger(9));
            command.deliveries = static_cast<int>(rows.integer(10));
            command.deferrals = static_cast<int>(rows.integer(11));
            command.result = jsonFrom(rows.optionalText(12));
            command.error = rows.optionalText(13);
            // Steady clock times mean nothing after a restart, so readyAt is not stored and the
            // full delay starts again now. With the default options a delivered command is offered
            // again two minutes after loading, a deferred one after ten seconds. For a queued
            // command the value has no effect, as poll does not look at it.
            command.readyAt =
                now + (command.state == CommandState::deferred ? options_.deferDelay : options_.lease);
            if (!command.finished()) {
                open_[command.deviceId].push_back(command.id);
            }
            history_[command.deviceId].push_back(command.id);
            commands_[command.id] = std::move(command);
        }
    });
}

// Writes the whole batch within one database write. An existing id has only its state, times,
// counters, result and error updated; device, type, payload and subject stay as first inserted.
// Callers hold the mutex, except where the constructor has no need to save.
void CommandQueue::_save(const std::vector<const Command*>& commands) {
    if (commands.empty()) {
        return;
    }
    database_.write([&](Connection& connection) {
        Query save = connection.query(
            "INSERT INTO commands (id, device, type, payload, subject, transfer_id, state, created_at, "
            "delivered_at, "
            "finished_at, deliveries, deferrals, result, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?) "
            "ON CONFLICT (id) DO UPDATE SET state = excluded.state, delivered_at = excluded.delivered_at, "
            "finished_at = excluded.finished_at, deliveries = excluded.deliveries, deferrals = "
            "excluded.deferrals, "
            "result = excluded.result, error = excluded.error");
        for (const Command* command : commands) {
            // Previews are for the page that asked for them; the database keeps no images.
            const bool keepResult = command->type != "thumbnails";
            save.bind(command->id)
                .bind(command->deviceId)
                .bind(command->type)
                .bind(command->payload.dump())
                .bind(jsonText(command->subject))
                .bind(command->transferId)
                .bind(stateName(command->state))
                .bind(toMillis(command->createdAt))
                .bind(toMillis(command->deliveredAt))
                .bind(toMillis(command->finishedAt))
                .bind(command->deliveries)
                .bind(command->deferrals)
                .bind(keepResult ? jsonText(command->result) : std::nullopt)
                .bind(command->error)
                .run();
        }
    });
}

Command CommandQueue::enqueue(const std::string& deviceId, std::string type, Json payload,
                              std::optional<std::string> transferId, SystemTime now, Json subject) {
    std::lock_guard lock(mutex_);
    Command command;
    // The id must be new: saving one that exists would update the other command's row instead of
    // inserting this one.
    do {
        command.id = "cmd_" + randomHex(8);
    } while (commands_.count(command.id) > 0);
    command.deviceId = deviceId;
    command.type = std::move(type);
    command.payload = std::move(payload);
    command.transferId = std::move(transferId);
    command.subject = std::move(subject);
    command.createdAt = now;
    _save({&command});
    commands_[command.id] = command;
    open_[deviceId].push_back(command.id);
    history_[deviceId].push_back(command.id);
    // Everyone is woken because polls of all devices and callers of waitFinished share this
    // condition variable; waking just one might pick a waiter with no interest in this command.
    changed_.notify_all();
    return command;
}

// Each round asks the callbacks, scans the device's open commands, and either answers or sleeps
// until something may have changed. Both callbacks run with the mutex held, so they must not call
// back into the queue.
CommandQueue::Poll CommandQueue::poll(const std::string& deviceId, Milliseconds wait,
                                      const std::function<bool()>& authorized,
                                      const std::function<bool()>& attended) {
    std::unique_lock lock(mutex_);
    const SteadyTime deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Asked again after every wake-up, so a poll already being held ends when its
        // authorization is withdrawn and wake() is called.
        if (!authorized()) {
            return {false, {}};
        }
        if (stopping_ || (attended && !attended())) {
            return {};
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        // The sleep ends at the earliest of the deadline, the next attendance check and the moment
        // a leased or deferred command becomes ready. A 30 second poll with `attended` thus looks
        // again about every second.
        SteadyTime wakeAt = attended ? std::min(deadline, now + attendanceCheck) : deadline;
        Poll poll;
        for (const std::string& id : open_[deviceId]) {
            const Command& command = commands_.at(id);
            // A queued command is ready at once. The others wait for readyAt, which is how a
            // delivered command whose result never came is handed out a second time.
            const bool ready = command.state == CommandState::queued || command.readyAt <= now;
            if (!ready) {
                wakeAt = std::min(wakeAt, command.readyAt);
                continue;
            }
            if (poll.commands.size() == options_.maxPerPoll) {
                continue;
            }
            // The stored command stays untouched until the save below. The new lease counts from
            // this delivery, and deliveries grows each time the command is offered again.
            Command delivered = command;
            delivered.state = CommandState::delivered;
            delivered.deliveredAt = std::chrono::system_clock::now();
            delivered.readyAt = now + options_.lease;
            ++delivered.deliveries;
            poll.commands.push_back(std::move(delivered));
        }
        if (!poll.commands.empty()) {
            std::vector<const Command*> changed;
            for (const Command& command : poll.commands) {
                changed.push_back(&command);
            }
            _save(changed);
            for (const Command& command : poll.commands) {
                commands_[command.id] = command;
            }
            return poll;
        }
        // Checked after the scan, so a poll with a wait of zero still receives whatever is ready.
        if (now >= deadline) {
            return poll;
        }
        // Releases the mutex while sleeping, so other calls can change the queue. An early or
        // spurious wake-up does no harm, as the loop checks everything afresh.
        changed_.wait_until(lock, wakeAt);
    }
}

// Changes only the object it is given; saving it and taking its id out of open_ are left to the
// caller.
void CommandQueue::_finish(Command& command, CommandState state, SystemTime now) {
    command.state = state;
    command.finishedAt = now;
}

std::pair<CommandQueue::Report, std::optional<Command>> CommandQueue::report(const std::string& deviceId,
                                                                             const std::string& commandId,
                                                                             const CommandResult& result,
                                                                             SystemTime now) {
    std::lock_guard lock(mutex_);
    const auto it = commands_.find(commandId);
    if (it == commands_.end() || it->second.deviceId != deviceId) {
        return {Report::unknown, std::nullopt};
    }
    // Also covers a command canceled while the device was running it: the late result is dropped
    // and the canceled command returned.
    if (it->second.finished()) {
        return {Report::alreadyFinished, it->second};
    }
    Command command = it->second;
    command.result = result.result;
    command.error = result.error;
    // Success takes precedence over `defer` if both are set. A deferral keeps the reported result
    // and error but sets no finishedAt, and the command becomes ready again after deferDelay.
    if (result.ok) {
        _finish(command, CommandState::succeeded, now);
    } else if (result.defer) {
        command.state = CommandState::deferred;
        command.readyAt = std::chrono::steady_clock::now() + options_.deferDelay;
        ++command.deferrals;
    } else {
        _finish(command, CommandState::failed, now);
    }
    _save({&command});
    // A deferred command stays in open_, at its old place, so it keeps its turn ahead of newer
    // ones.
    if (command.finished()) {
        auto& open = open_[deviceId];
        open.erase(std::remove(open.begin(), open.end(), commandId), open.end());
    }
    it->second = command;
    changed_.notify_all();
    return {Report::recorded, command};
}

std::pair<CommandQueue::Cancel, std::optional<Command>> CommandQueue::cancel(const std::string& commandId,
                                                                             SystemTime now) {
    std::lock_guard lock(mutex_);
    const auto it = commands_.find(commandId);
    if (it == commands_.end()) {
        return {Cancel::unknown, std::nullopt};
    }
    if (it->second.finished()) {
        return {Cancel::alreadyFinished, it->second};
    }
    // The device may already be running it, so the command is returned unchanged. This holds even
    // after the lease has run out, because the state stays delivered until a report or cancelAll.
    if (it->second.state == CommandState::delivered) {
        return {Cancel::delivered, it->second};
    }
    Command command = it->second;
    command.error = "Canceled before the device ran it";
    _finish(command, CommandState::canceled, now);
    _save({&command});
    auto& open = open_[command.deviceId];
    open.erase(std::remove(open.begin(), open.end(), commandId), open.end());
    it->second = command;
    changed_.notify_all();
    return {Cancel::canceled, command};
}

// Shared by cancelAll and cancelTransfers, which hold the mutex and pass ids of unfinished
// commands. The ids must not refer to a list inside open_, since those lists shrink here. All
// cancellations are saved together before any shows up in memory.
std::vector<Command> CommandQueue::_cancel(const std::vector<std::string>& ids, const std::string& reason,
                                           SystemTime now) {
    std::vector<Command> canceled;
    for (const std::string& id : ids) {
        Command command = commands_.at(id);
        command.error = reason;
        _finish(command, CommandState::canceled, now);
        canceled.push_back(std::move(command));
    }
    std::vector<const Command*> changed;
    for (const Command& command : canceled) {
        changed.push_back(&command);
    }
    _save(changed);
    for (const Command& command : canceled) {
        commands_[command.id] = command;
        auto& open = open_[command.deviceId];
        open.erase(std::remove(open.begin(), open.end(), command.id), open.end());
    }
    changed_.notify_all();
    return canceled;
}

std::vector<Command> CommandQueue::cancelAll(const std::string& deviceId, const std::string& reason,
                                             SystemTime now) {
    std::lock_guard lock(mutex_);
    const std::vector<std::string> open = open_[deviceId]; // a copy: canceling changes the list
    return _cancel(open, reason, now);
}

std::vector<Command> CommandQueue::cancelTransfers(const std::string& reason, SystemTime now) {
    std::lock_guard lock(mutex_);
    // The ids are gathered from every device first, because _cancel changes the lists being walked
    // here.
    std::vector<std::string> ids;
    for (const auto& [device, open] : open_) {
        std::copy_if(open.begin(), open.end(), std::back_inserter(ids),
                     [&](const std::string& id) { return commands_.at(id).transferId.has_value(); });
    }
    return _cancel(ids, reason, now);
}

void CommandQueue::forget(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    database_.write([&](Connection& connection) {
        connection.query("DELETE FROM commands WHERE device = ?").bind(deviceId).run();
    });
    // history_ names finished and unfinished commands alike, so it reaches everything the device
    // has in commands_. Later reports for these ids count as unknown.
    for (const std::string& id : history_[deviceId]) {
        commands_.erase(id);
    }
    history_.erase(deviceId);
    open_.erase(deviceId);
    changed_.notify_all();
}

std::optional<Command> CommandQueue::find(const std::string& commandId) const {
    std::lock_guard lock(mutex_);
    const auto it = commands_.find(commandId);
    if (it == commands_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<Command> CommandQueue::waitFinished(const std::string& commandId, Milliseconds wait) {
    std::unique_lock lock(mutex_);
    // A command that has vanished counts as finished, so forgetting a device ends the wait instead
    // of letting it run to its timeout.
    const auto finished = [&] {
        const auto it = commands_.find(commandId);
        return it == commands_.end() || it->second.finished();
    };
    if (commands_.count(commandId) == 0) {
        return std::nullopt;
    }
    changed_.wait_for(lock, wait, [&] { return stopping_ || finished(); });
    // Looked up again because the mutex was released during the wait and the command may have been
    // forgotten. After a timeout or a shutdown the command returned may still be unfinished.
    const auto it = commands_.find(commandId);
    if (it == commands_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<Command> CommandQueue::forDevice(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    std::vector<Command> list;
    if (const auto it = history_.find(deviceId); it != history_.end()) {
        for (auto id = it->second.rbegin(); id != it->second.rend(); ++id) {
            list.push_back(commands_.at(*id));
        }
    }
    return list;
}

// The caller holds the mutex. Every id in open_ must also be in commands_, or at() throws. Using
// find rather than operator[] keeps a count from adding an empty list for an unknown device.
std::size_t CommandQueue::_countOpen(const std::string& deviceId, bool delivered) const {
    const auto it = open_.find(deviceId);
    if (it == open_.end()) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(it->second.begin(), it->second.end(), [&](const std::string& id) {
            return (commands_.at(id).state == CommandState::delivered) == delivered;
        }));
}

std::size_t CommandQueue::pending(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    return _countOpen(deviceId, false);
}

std::size_t CommandQueue::running(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    return _countOpen(deviceId, true);
}

// A poll holds the mutex from its authorization check until it sleeps, so taking it here means the
// notification cannot fall in between and be missed.
void CommandQueue::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

// The flag is never cleared, so later polls and waits return without sleeping. Commands can still
// be queued, reported and canceled.
void CommandQueue::shutdown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

} // namespace pellomar::devserver
