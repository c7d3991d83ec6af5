/*
 * Reads members of a command's payload, each getter wrapping the payload in a JsonFields made for
 * that one call. The wrapping passes through fields(), so a payload that is not an object throws
 * before its key is looked up.
 */
#include "core/payload.h"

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
