#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace pellomar::devserver {

// Everything on the wire is ordered JSON: the key order of answers is kept as written.
using Json = nlohmann::ordered_json;
using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using Milliseconds = std::chrono::milliseconds;

// A request that ends with an error status; the message goes out as the body's "error" member.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// "Invalid request: \"key\" must be a string" as a 400.
[[noreturn]] void badMember(const std::string& key, const char* expected);

// Members of a request object, checked for their type. Absent and null count as absent for the
// optional readers; a value of another type is a 400 naming the key.
const Json& requireObject(const Json& value, const char* what);
std::string requireString(const Json& object, const char* key);
std::optional<std::string> optionalString(const Json& object, const char* key);
bool requireBool(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);
std::int64_t requireInteger(const Json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key);

// A JSON number as a whole number; fractions are truncated, values beyond 64 bits are clamped.
std::int64_t toInteger(const Json& number);

// ISO-8601 in UTC with milliseconds: 2024-05-01T12:00:00.000Z.
std::string isoTime(SystemTime time);
Json isoTimeOrNull(const std::optional<SystemTime>& time);

// The wall-clock time that a steady-clock time point corresponds to.
SystemTime toSystemTime(SteadyTime time);

// Whether a device path is `folder` or lies below it, with the device's separator.
bool pathWithin(const std::string& path, const std::string& folder, char separator);

// Times as they are stored: milliseconds since 1970.
std::int64_t toMillis(SystemTime time);
SystemTime fromMillis(std::int64_t millis);
std::optional<std::int64_t> toMillis(const std::optional<SystemTime>& time);
std::optional<SystemTime> fromMillis(const std::optional<std::int64_t>& millis);

} // namespace pellomar::devserver
