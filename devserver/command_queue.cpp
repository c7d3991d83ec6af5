#include "devserver/command_queue.h"

#include "devserver/crypto.h"

#include <algorithm>

namespace pellomar::devserver {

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

CommandQueue::CommandQueue(Options options) : options_(options) {}

Command CommandQueue::enqueue(const std::string& deviceId, std::string type, Json payload,
                              std::optional<std::string> transferId, SystemTime now) {
    std::lock_guard lock(mutex_);
    std::string id;
    do {
        id = "cmd_" + randomHex(8);
    } while (commands_.count(id) > 0);
    Command& command = commands_[id];
    command.id = id;
    command.deviceId = deviceId;
    command.type = std::move(type);
    command.payload = std::move(payload);
    command.transferId = std::move(transferId);
    command.createdAt = now;
    open_[deviceId].push_back(id);
    history_[deviceId].push_back(id);
    changed_.notify_all();
    return command;
}

CommandQueue::Poll CommandQueue::poll(const std::string& deviceId, Milliseconds wait,
                                      const std::function<bool()>& authorized) {
    std::unique_lock lock(mutex_);
    const SteadyTime deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (!authorized()) {
            return {false, {}};
        }
        if (stopping_) {
            return {};
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        SteadyTime wakeAt = deadline;
        Poll poll;
        for (const std::string& id : open_[deviceId]) {
            Command& command = commands_.at(id);
            const bool ready = command.state == CommandState::queued || command.readyAt <= now;
            if (!ready) {
                wakeAt = std::min(wakeAt, command.readyAt);
                continue;
            }
            if (poll.commands.size() == options_.maxPerPoll) {
                continue;
            }
            command.state = CommandState::delivered;
            command.deliveredAt = std::chrono::system_clock::now();
            command.readyAt = now + options_.lease;
            ++command.deliveries;
            poll.commands.push_back(command);
        }
        if (!poll.commands.empty() || now >= deadline) {
            return poll;
        }
        changed_.wait_until(lock, wakeAt);
    }
}

void CommandQueue::_finish(Command& command, CommandState state, SystemTime now) {
    command.state = state;
    command.finishedAt = now;
    auto& open = open_[command.deviceId];
    open.erase(std::remove(open.begin(), open.end(), command.id), open.end());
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
    Command& command = it->second;
    if (command.finished()) {
        return {Report::alreadyFinished, command};
    }
    command.result = result.result;
    command.error = result.error;
    if (result.ok) {
        _finish(command, CommandState::succeeded, now);
    } else if (result.defer) {
        command.state = CommandState::deferred;
        command.readyAt = std::chrono::steady_clock::now() + options_.deferDelay;
        ++command.deferrals;
    } else {
        _finish(command, CommandState::failed, now);
    }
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
    Command& command = it->second;
    if (command.finished()) {
        return {Cancel::alreadyFinished, command};
    }
    if (command.state == CommandState::delivered) {
        return {Cancel::delivered, command};
    }
    command.error = "Canceled before the device ran it";
    _finish(command, CommandState::canceled, now);
    changed_.notify_all();
    return {Cancel::canceled, command};
}

std::vector<Command> CommandQueue::cancelAll(const std::string& deviceId, const std::string& reason,
                                             SystemTime now) {
    std::lock_guard lock(mutex_);
    std::vector<Command> canceled;
    const std::vector<std::string> open = open_[deviceId];
    for (const std::string& id : open) {
        Command& command = commands_.at(id);
        command.error = reason;
        _finish(command, CommandState::canceled, now);
        canceled.push_back(command);
    }
    changed_.notify_all();
    return canceled;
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
    const auto it = commands_.find(commandId);
    if (it == commands_.end()) {
        return std::nullopt;
    }
    const Command& command = it->second; // map nodes stay where they are
    changed_.wait_for(lock, wait, [&] { return stopping_ || command.finished(); });
    return command;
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

std::size_t CommandQueue::pending(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(deviceId);
    if (it == open_.end()) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(it->second.begin(), it->second.end(), [&](const std::string& id) {
            return commands_.at(id).state != CommandState::delivered;
        }));
}

void CommandQueue::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void CommandQueue::shutdown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

} // namespace pellomar::devserver
