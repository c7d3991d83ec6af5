/*
 * Reads typed values out of request JSON and converts times between clock values, ISO text and
 * stored milliseconds. The member readers share one lookup that folds absent and null into a null
 * pointer; each then checks the type itself and reports a mismatch through badMember, whose throw
 * becomes a 400. Numbers of every JSON kind go on to toInteger, which settles range and fractions.
 * Nothing is kept between calls.
 */
#include "devserver/wire.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace pellomar::devserver {

void badMember(const std::string& key, const char* expected) {
    throw HttpError(400, "Invalid request: \"" + key + "\" must be " + expected);
}

const Json& requireObject(const Json& value, const char* what) {
    if (!value.is_object()) {
        throw HttpError(400, std::string("Invalid request: ") + what + " must be a JSON object");
    }
    return value;
}

namespace {

// The pointer aims into `object`, so it is good only while that object lives unchanged. On a value
// that is no object the lookup finds nothing, so the optional readers would report every member as
// absent; requireObject tells the two cases apart.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

std::string requireString(const Json& object, const char* key) {
    const Json* value = find(object, key);
    // badMember never returns, so past this check `value` is not null and holds a string.
    if (!value || !value->is_string()) {
        badMember(key, "a string");
    }
    return value->get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        badMember(key, "a string");
    }
    return value->get<std::string>();
}

bool requireBool(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value || !value->is_boolean()) {
        badMember(key, "true or false");
    }
    return value->get<bool>();
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        badMember(key, "true or false");
    }
    return value->get<bool>();
}

std::int64_t requireInteger(const Json& object, const char* key) {
    const Json* value = find(object, key);
    // Fractions pass this check too: 2.9 is accepted and becomes 2.
    if (!value || !value->is_number()) {
        badMember(key, "a number");
    }
    return toInteger(*value);
}

std::optional<std::int64_t> optionalInteger(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        badMember(key, "a number");
    }
    return toInteger(*value);
}

std::int64_t toInteger(const Json& number) {
    if (number.is_number_integer()) {
        // is_number_integer is true for unsigned values as well. They need their own branch,
        // because one above the signed maximum would turn negative if read as int64.
        if (number.is_number_unsigned()) {
            const auto value = number.get<std::uint64_t>();
            return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(value);
        }
        return number.get<std::int64_t>();
    }
    const double value = std::trunc(number.get<double>());
    // NaN fails both range checks below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // This double is exactly 2^63, one more than the int64 maximum, which a double cannot hold.
    // Hence >=: the cast is undefined from 2^63 on.
    if (value >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

std::string isoTime(SystemTime time) {
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    int fraction = static_cast<int>(millis % 1000);
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 ms,
    // seconds 0 and fraction -1 become -1 and 999, which prints 1969-12-31T23:59:59.999Z.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
    return text;
}

Json isoTimeOrNull(const std::optional<SystemTime>& time) {
    return time ? Json(isoTime(*time)) : Json(nullptr);
}

SystemTime toSystemTime(SteadyTime time) {
    // The two clocks share no epoch, so only the distance from now carries over; it is negative
    // for a past time. Both clocks are read anew on each call, so converting the same point twice
    // can differ slightly.
    const auto offset = time - std::chrono::steady_clock::now();
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(offset);
}

bool pathWithin(const std::string& path, const std::string& folder, char separator) {
    if (path == folder) {
        return true;
    }
    // A folder such as "/" already ends with the separator, so the character after the prefix is
    // the start of a name: in "/a" it is 'a'.
    const bool ends = !folder.empty() && folder.back() == separator;
    // The separator after the prefix keeps "/home/me2" out of "/home/me". The size check comes
    // first so that indexing at folder.size() stays inside the path.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (ends || path[folder.size()] == separator);
}

std::int64_t toMillis(SystemTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

SystemTime fromMillis(std::int64_t millis) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds(millis)));
}

std::optional<std::int64_t> toMillis(const std::optional<SystemTime>& time) {
    return time ? std::optional(toMillis(*time)) : std::nullopt;
}

std::optional<SystemTime> fromMillis(const std::optional<std::int64_t>& millis) {
    return millis ? std::optional(fromMillis(*millis)) : std::nullopt;
}

} // namespace pellomar::devserver
