#include "core/payload.h"

#include "core/agent_model.h"
#include "core/errors.h"

namespace quillbox::payload {

namespace {

// The payload's fields; a payload that is not an object fails every read.
JsonFields fields(const Json& payload) {
    if (!payload.is_object()) {
        throw TypeError(QStringLiteral("Invalid payload: expected a JSON object"));
    }
    return JsonFields(payload, QStringLiteral("Invalid payload"));
}

} // namespace

void invalid(const char* key, const QString& rule) {
    throw TypeError(QStringLiteral("Invalid payload: \"%1\" %2").arg(QLatin1String(key), rule));
}

QString requiredText(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        throw CommandFailure(QStringLiteral("Missing \"%1\"").arg(QLatin1String(key)));
    }
    return fromUtf8(it->get_ref<const std::string&>());
}

std::optional<QString> textIfAny(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) {
        return std::nullopt;
    }
    return fromUtf8(it->get_ref<const std::string&>());
}

bool isTrue(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_boolean() && it->get<bool>();
}

const Json* optionalArray(const Json& payload, const char* key) {
    if (!payload.contains(key) || payload[key].is_null()) {
        return nullptr;
    }
    return &array(payload, key);
}

std::optional<QString> optionalText(const Json& payload, const char* key) {
    return fields(payload).optionalText(key);
}

QString text(const Json& payload, const char* key) {
    return fields(payload).text(key);
}

std::optional<std::int64_t> optionalInteger(const Json& payload, const char* key) {
    return fields(payload).optionalInteger(key);
}

std::int64_t integer(const Json& payload, const char* key) {
    return fields(payload).integer(key);
}

bool flag(const Json& payload, const char* key, bool fallback) {
    // Only an empty optional takes the fallback; an explicit false stays false even when the
    // fallback is true.
    return fields(payload).optionalFlag(key).value_or(fallback);
}

// Returns a reference to the member, not a copy, so the payload must outlive its use.
const Json& array(const Json& payload, const char* key) {
    const JsonFields reader = fields(payload);
    const Json* value = reader.find(key);
    // An absent key and a value of another type fail with the same message.
    if (!value || !value->is_array()) {
        reader.fail(key, QStringLiteral("must be an array"));
    }
    return *value;
}

} // namespace quillbox::payload
