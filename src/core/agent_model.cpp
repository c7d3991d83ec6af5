#include "core/agent_model.h"

#include <array>

namespace quillbox {

AgentConfig AgentConfig::copyWith(std::optional<bool> newPaused, std::optional<QStringList> newRoots) const {
    AgentConfig copy = *this;
    if (newPaused) {
        copy.paused = *newPaused;
    }
    if (newRoots) {
        copy.roots = std::move(*newRoots);
    }
    return copy;
}

namespace {

// A new AgentState needs a row here and a larger array size; without its row, stateName writes it
// as "stopped" and fromJson reads stopped back.
constexpr std::array<std::pair<AgentState, const char*>, 5> stateNames{{
    {AgentState::starting, "starting"},
    {AgentState::online, "online"},
    {AgentState::offline, "offline"},
    {AgentState::unpaired, "unpaired"},
    {AgentState::stopped, "stopped"},
}};

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(toUtf8(*text)) : Json(nullptr);
}

} // namespace

QString stateName(AgentState state) {
    for (const auto& [value, name] : stateNames) {
        if (value == state) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("stopped");
}

// The comparison is exact and case-sensitive, so "Online" gives no state, which fromJson turns
// into stopped.
std::optional<AgentState> stateFromName(const QString& name) {
    for (const auto& [value, text] : stateNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

Json AgentStatus::toJson() const {
    Json json = Json::object();
    json["state"] = toUtf8(stateName(state));
    json["message"] = optionalText(message);
    json["lastActivity"] = optionalText(lastActivity);
    json["commandsRun"] = commandsRun;
    json["indexed"] = indexed;
    json["missingRoots"] = textArray(missingRoots);
    if (!notices.isEmpty()) {
        json["notices"] = textArray(notices);
    }
    if (skippedCount > 0) {
        json["skippedCount"] = skippedCount;
        json["skipped"] = textArray(skipped);
    }
    if (unwatchedFolders > 0) {
        json["unwatchedFolders"] = unwatchedFolders;
    }
    return json;
}

AgentStatus AgentStatus::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("Invalid status: expected a JSON object"));
    }
    AgentStatus status{AgentState::stopped};
    const JsonFields fields(object, QStringLiteral("Invalid status"));
    if (const Json* state = fields.find("state"); state && state->is_string()) {
        status.state =
            stateFromName(fromUtf8(state->get_ref<const std::string&>())).value_or(AgentState::stopped);
    }
    status.message = fields.optionalText("message");
    status.lastActivity = fields.optionalText("lastActivity");
    status.commandsRun = fields.optionalInteger("commandsRun").value_or(0);
    status.indexed = fields.optionalInteger("indexed").value_or(0);
    status.missingRoots = fields.optionalTextList("missingRoots").value_or(QStringList());
    status.notices = fields.optionalTextList("notices").value_or(QStringList());
    status.skippedCount = fields.optionalInteger("skippedCount").value_or(0);
    status.skipped = fields.optionalTextList("skipped").value_or(QStringList());
    status.unwatchedFolders = fields.optionalInteger("unwatchedFolders").value_or(0);
    return status;
}

} // namespace quillbox
