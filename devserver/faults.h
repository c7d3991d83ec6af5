#pragma once

#include "devserver/wire.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::devserver {

// A fault for the next `count` requests whose path starts with `pathPrefix`: a delay before the
// request is handled, then an error status, a dropped connection, or the normal answer.
struct Fault {
    std::string id;
    std::string pathPrefix;
    int count = 1;
    int status = 0; // 0: no status of its own
    Milliseconds delay{0};
    bool drop = false;
    std::optional<std::string> error;     // the body's "error" member of an injected status
    std::optional<int> retryAfterSeconds; // a "retry-after" header of an injected status

    // Reads a fault from the admin API's JSON; a bad member is a 400.
    static Fault parse(const Json& body);
    Json toJson() const;
};

// Faults waiting for their requests. The admin API itself is never faulted.
class FaultInjector {
public:
    static constexpr std::string_view adminPrefix = "/api/admin/";

    Fault add(Fault fault);
    // The fault that this request meets, counted as used; nothing when none applies.
    std::optional<Fault> take(const std::string& path);
    std::vector<Fault> list() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

} // namespace pellomar::devserver
