/*
 * Turns JSON into checked faults and holds them until matching requests have used them up. A fault
 * goes from parse through add, which names it, into a list guarded by a mutex; take hands out the
 * earliest added match and counts it down. Carrying out the delay, status or drop is left to the
 * caller of take.
 */
#include "devserver/faults.h"

#include "devserver/crypto.h"

namespace pellomar::devserver {

namespace {

// The message for "delayMs" in parse spells this limit out, so the two must change together.
constexpr std::int64_t maxDelayMs = 120000;

} // namespace

Fault Fault::parse(const Json& body) {
    requireObject(body, "the fault");
    Fault fault;
    fault.pathPrefix = requireString(body, "pathPrefix");
    // The empty test comes first because front() on an empty string is undefined.
    if (fault.pathPrefix.empty() || fault.pathPrefix.front() != '/') {
        badMember("pathPrefix", "a path that starts with /");
    }
    const std::int64_t count = optionalInteger(body, "count").value_or(1);
    // At least 1, because take erases a fault when its count reaches exactly 0. The range is
    // checked on 64 bits, before the cast to int could cut anything off.
    if (count < 1 || count > 1000000) {
        badMember("count", "a number from 1 to 1000000");
    }
    fault.count = static_cast<int>(count);
    const std::int64_t status = optionalInteger(body, "status").value_or(0);
    if (status != 0 && (status < 200 || status > 599)) {
        badMember("status", "an HTTP status from 200 to 599");
    }
    fault.status = static_cast<int>(status);
    const std::int64_t delay = optionalInteger(body, "delayMs").value_or(0);
    if (delay < 0 || delay > maxDelayMs) {
        badMember("delayMs", "a number of milliseconds from 0 to 120000");
    }
    fault.delay = Milliseconds(delay);
    fault.drop = optionalBool(body, "drop").value_or(false);
    fault.error = optionalString(body, "error");
    if (const auto retryAfter = optionalInteger(body, "retryAfter")) {
        if (*retryAfter < 0 || *retryAfter > 3600) {
            badMember("retryAfter", "a number of seconds from 0 to 3600");
        }
        fault.retryAfterSeconds = static_cast<int>(*retryAfter);
    }
    // Such a fault would be used up without effect. An "error" or a "retryAfter" alone is not
    // enough, since both only shape an injected status.
    if (fault.status == 0 && !fault.drop && fault.delay.count() == 0) {
        throw HttpError(400, "Invalid request: a fault needs a \"status\", a \"delayMs\" or \"drop\"");
    }
    // A delay goes with either of the two.
    if (fault.status != 0 && fault.drop) {
        throw HttpError(400,
                        "Invalid request: a fault either answers with a \"status\" or drops the connection");
    }
    return fault;
}

Json Fault::toJson() const {
    // In a listed fault, count is the number of uses left.
    Json json = {{"id", id}, {"pathPrefix", pathPrefix}, {"count", count}};
    json["status"] = status == 0 ? Json(nullptr) : Json(status);
    json["delayMs"] = delay.count();
    json["drop"] = drop;
    json["error"] = error ? Json(*error) : Json(nullptr);
    json["retryAfter"] = retryAfterSeconds ? Json(*retryAfterSeconds) : Json(nullptr);
    return json;
}

Fault FaultInjector::add(Fault fault) {
    std::lock_guard lock(mutex_);
    fault.id = "flt_" + randomHex(6);
    faults_.push_back(fault);
    return fault;
}

std::optional<Fault> FaultInjector::take(const std::string& path) {
    // Keeps a fault with the prefix "/" from blocking the calls that manage faults.
    if (path.compare(0, adminPrefix.size(), adminPrefix) == 0) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // A plain text prefix, not whole segments: "/api/dev" also meets "/api/devices". A path
        // shorter than the prefix does not match.
        if (path.compare(0, it->pathPrefix.size(), it->pathPrefix) != 0) {
            continue;
        }
        // Copied before the countdown, since the last use erases the original. With a count of 2,
        // the first call returns 2 and leaves 1; the second returns 1 and erases the fault.
        Fault fault = *it;
        if (--it->count == 0) {
            faults_.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

std::vector<Fault> FaultInjector::list() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void FaultInjector::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

} // namespace pellomar::devserver
