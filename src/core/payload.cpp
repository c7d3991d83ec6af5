#include "core/payload.h"

#include "core/errors.h"

namespace quillbox::payload {

namespace {

[[noreturn]] void wrongType(const char* key, const char* expected) {
    invalid(key, QStringLiteral("must be %1").arg(QLatin1String(expected)));
}

const Json* member(const Json& payload, const char* key) {
    if (!payload.is_object()) {
        throw TypeError(QStringLiteral("Invalid payload: expected a JSON object"));
    }
    const auto it = payload.find(key);
    return it == payload.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

void invalid(const char* key, const QString& rule) {
    throw TypeError(QStringLiteral("Invalid payload: \"%1\" %2").arg(QLatin1String(key), rule));
}

std::optional<QString> optionalText(const Json& payload, const char* key) {
    const Json* value = member(payload, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string");
    }
    return fromUtf8(value->get_ref<const std::string&>());
}

QString text(const Json& payload, const char* key) {
    auto value = optionalText(payload, key);
    if (!value) {
        wrongType(key, "a string");
    }
    return std::move(*value);
}

std::optional<std::int64_t> optionalInteger(const Json& payload, const char* key) {
    const Json* value = member(payload, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        wrongType(key, "a number");
    }
    return jsonToInteger(*value);
}

std::int64_t integer(const Json& payload, const char* key) {
    const auto value = optionalInteger(payload, key);
    if (!value) {
        wrongType(key, "a number");
    }
    return *value;
}

bool flag(const Json& payload, const char* key, bool fallback) {
    const Json* value = member(payload, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

const Json& array(const Json& payload, const char* key) {
    const Json* value = member(payload, key);
    if (!value || !value->is_array()) {
        wrongType(key, "an array");
    }
    return *value;
}

} // namespace quillbox::payload
