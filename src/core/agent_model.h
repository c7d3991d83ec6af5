#pragma once

#include "core/errors.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {

// How one folder is shared, beyond its path: the items of it the user keeps from the server (ignore
// patterns in the form of a .gitignore file, in order) and whether the server may change it.
struct ShareOptions {
    QStringList excluded;
    bool readOnly = false;

    // Shared as a folder is by default: nothing excluded, the server may change it.
    bool isDefault() const noexcept { return excluded.isEmpty() && !readOnly; }
    bool operator==(const ShareOptions&) const = default;
};

// The share options by shared folder, keyed by the folder as the configuration lists it; a folder
// without an entry is shared by default.
using SharesByRoot = QMap<QString, ShareOptions>;

// What the device keeps about its pairing and its sharing. Immutable; changes make a new value.
struct AgentConfig {
    QString serverUrl;
    QString deviceId;
    QString deviceName;
    QString workspaceName;
    QStringList roots;
    bool allowMobileData = false;
    bool paused = false;
    // While paused: the moment (UTC) it resumes by itself; absent while paused until resumed.
    std::optional<QDateTime> pausedUntil;
    // Only folders among `roots` whose options are not the default have an entry.
    SharesByRoot shares;

    // The options of one shared folder (the default when it has none).
    ShareOptions shareOf(const QString& root) const { return shares.value(root); }

    AgentConfig copyWith(std::optional<bool> paused = std::nullopt,
                         std::optional<QStringList> roots = std::nullopt) const;
    bool operator==(const AgentConfig&) const = default;
};

enum class AgentState { starting, online, offline, unpaired, stopped };

QString stateName(AgentState state);
std::optional<AgentState> stateFromName(const QString& name);

// The engine's condition at one moment.
struct AgentStatus {
    AgentState state = AgentState::starting;
    std::optional<QString> message;
    std::optional<QString> lastActivity;
    std::int64_t commandsRun = 0;
    std::int64_t indexed = 0;
    QStringList missingRoots;
    // Limits the engine reached, each said once while it holds: a walk cut at its most entries, a
    // folder tree the system would not let it watch whole.
    QStringList notices;
    // Items the index cannot carry (names that are not valid UTF-8 show their bad bytes as
    // U+FFFD): how many, and the first of them.
    std::int64_t skippedCount = 0;
    QStringList skipped;
    // Folders that change notifications do not reach (the system's limit on watches), looked at
    // now and then instead; the notices say so in words.
    std::int64_t unwatchedFolders = 0;

    // The six keys, always all of them, in this order: state, message, lastActivity, commandsRun,
    // indexed, missingRoots; then "notices", "skippedCount" and "skipped", and "unwatchedFolders",
    // while there are any.
    Json toJson() const;
    // Tolerant of missing keys and nulls; a value of the wrong type raises TypeError.
    static AgentStatus fromJson(const Json& object);

    // The engine's status from construction until its first report.
    static AgentStatus initial() { return {AgentState::starting}; }
    // The window's status while no engine runs.
    static AgentStatus idle() { return {AgentState::stopped}; }
    // The window's status after the user paused an engine running in the window program.
    static AgentStatus paused() { return {AgentState::stopped, QStringLiteral("Paused")}; }
    // The status when there is no configuration or no device token.
    static AgentStatus unpaired() { return {AgentState::unpaired}; }

    bool operator==(const AgentStatus&) const = default;
};

// One command from the server's queue.
struct AgentCommand {
    QString id;
    QString type;
    Json payload = Json::object();
};

// What a successful pairing returns.
struct PairResult {
    QString deviceId;
    QString token;
    QString workspaceName;
    std::optional<QString> deviceName;
};

// A command that was understood but cannot be done. `code` is a machine-readable reason.
class CommandFailure : public Error {
public:
    explicit CommandFailure(QString message, std::optional<QString> code = std::nullopt)
        : Error(std::move(message)), code_(std::move(code)) {}
    const std::optional<QString>& code() const noexcept { return code_; }

private:
    std::optional<QString> code_;
};

// A command that cannot run now but should run later.
class DeferCommand : public Error {
public:
    using Error::Error;
};

// The deferral text of work that the engine's stop cut short, and of commands that reach an engine
// after its stop.
inline constexpr auto engineStoppingMessage = "The agent was stopping; the command runs once it is back";

// What the engine needs of a command executor: run one command and give its result object, or
// fail with CommandFailure, DeferCommand, UnauthorizedException or any other failure.
class CommandExecutorBase {
public:
    virtual ~CommandExecutorBase() = default;
    virtual QCoro::Task<Json> execute(AgentCommand command) = 0;
};

} // namespace quillbox
