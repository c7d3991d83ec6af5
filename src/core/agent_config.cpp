/*
 * Turns an engine status into JSON and back, and makes changed copies of the configuration. Both
 * directions share one table of state names, so a state written by one is recognised by the other.
 * Reading goes through small helpers that treat an absent key and a null alike and throw TypeError
 * for a value of the wrong type; the state alone falls back to stopped.
 */
#include "core/agent_config.h"

#include <array>

namespace quillbox {

// An empty optional keeps the current value, while a filled one replaces it even if it holds false
// or an empty list: copyWith(std::nullopt, QStringList()) removes the roots and leaves paused
// alone.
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

constexpr std::array<std::pair<AgentState, const char*>, 5> stateNames{{
    {AgentState::starting, "starting"},
    {AgentState::online, "online"},
    {AgentState::offline, "offline"},
    {AgentState::unpaired, "unpaired"},
    {AgentState::stopped, "stopped"},
}};

Json optionalText(const std::optional<QString>& text) { return text ? Json(toUtf8(*text)) : Json(nullptr); }

// The pointer refers into the object, so it must not outlive it. Null counts as absent, which lets
// the nulls written by optionalText read back as empty optionals.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Does not return, so the readers may use the value straight after their type check.
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw TypeError(QStringLiteral("Invalid status: \"%1\" must be %2").arg(key, expected));
}

std::optional<QString> readText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string");
    }
    return fromUtf8(value->get_ref<const std::string&>());
}

std::int64_t readInteger(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return 0;
    }
    if (!value->is_number()) {
        wrongType(key, "a number");
    }
    return jsonToInteger(*value);
}

// One item of another type rejects the whole list: ["/a", 3] throws, and "/a" is not returned.
QStringList readTextList(const Json& object, const char* key) {
    const Json* value = member(object, key);
    QStringList list;
    if (!value) {
        return list;
    }
    if (!value->is_array()) {
        wrongType(key, "an array of strings");
    }
    for (const Json& item : *value) {
        if (!item.is_string()) {
            wrongType(key, "an array of strings");
        }
        list.append(fromUtf8(item.get_ref<const std::string&>()));
    }
    return list;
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

std::optional<AgentState> stateFromName(const QString& name) {
    for (const auto& [value, text] : stateNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

Json AgentStatus::toJson() const {
    Json roots = Json::array();
    for (const QString& root : missingRoots) {
        roots.push_back(toUtf8(root));
    }
    Json json = Json::object();
    json["state"] = toUtf8(stateName(state));
    json["message"] = optionalText(message);
    json["lastActivity"] = optionalText(lastActivity);
    json["commandsRun"] = commandsRun;
    json["indexed"] = indexed;
    json["missingRoots"] = std::move(roots);
    return json;
}

AgentStatus AgentStatus::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("Invalid status: expected a JSON object"));
    }
    AgentStatus status{AgentState::stopped};
    // A state that is absent, not a string or not in the table leaves stopped in place: "state": 7
    // is accepted, whereas "message": 7 throws.
    if (const Json* state = member(object, "state"); state && state->is_string()) {
        status.state = stateFromName(fromUtf8(state->get_ref<const std::string&>())).value_or(AgentState::stopped);
    }
    status.message = readText(object, "message");
    status.lastActivity = readText(object, "lastActivity");
    status.commandsRun = readInteger(object, "commandsRun");
    status.indexed = readInteger(object, "indexed");
    status.missingRoots = readTextList(object, "missingRoots");
    return status;
}

} // namespace quillbox
