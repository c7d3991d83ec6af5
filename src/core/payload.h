#pragma once

#include "core/json.h"

#include <QString>
#include <cstdint>
#include <optional>

// Strict readers of a command's payload: a missing or ill-typed member fails the command with a
// TypeError that names the key and the expected type ("Invalid payload: \"totalBytes\" must be a
// number").
namespace quillbox::payload {

QString text(const Json& payload, const char* key);
std::optional<QString> optionalText(const Json& payload, const char* key); // absent or null gives nothing
std::int64_t integer(const Json& payload, const char* key);                // fractions truncated
std::optional<std::int64_t> optionalInteger(const Json& payload, const char* key);
bool flag(const Json& payload, const char* key, bool fallback); // absent or null gives `fallback`
const Json& array(const Json& payload, const char* key);

// A payload value that has the right type but is out of range: "Invalid payload: \"key\" <rule>".
[[noreturn]] void invalid(const char* key, const QString& rule);

} // namespace quillbox::payload
