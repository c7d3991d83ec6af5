#pragma once

#include "core/json.h"

#include <QString>
#include <cstdint>
#include <optional>

// Strict readers of a command's payload: a missing or ill-typed member fails the command with a
// TypeError that names the key and the expected type ("Invalid payload: \"totalBytes\" must be a
// number"). A required text of a file command is the one exception: when it is absent, empty or not
// a text, the command fails with CommandFailure "Missing \"path\"".
namespace quillbox::payload {

QString requiredText(const Json& payload, const char* key);             // a text of at least one character
std::optional<QString> textIfAny(const Json& payload, const char* key); // anything else gives nothing
bool isTrue(const Json& payload, const char* key);                      // only the value true counts
const Json* optionalArray(const Json& payload, const char* key);        // absent or null gives nothing

QString text(const Json& payload, const char* key);
std::optional<QString> optionalText(const Json& payload, const char* key); // absent or null gives nothing
std::int64_t integer(const Json& payload, const char* key);                // fractions truncated
std::optional<std::int64_t> optionalInteger(const Json& payload, const char* key);
bool flag(const Json& payload, const char* key, bool fallback); // absent or null gives `fallback`
const Json& array(const Json& payload, const char* key);

// A payload value that has the right type but is out of range: "Invalid payload: \"key\" <rule>".
[[noreturn]] void invalid(const char* key, const QString& rule);

} // namespace quillbox::payload
