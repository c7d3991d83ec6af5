#pragma once

#include "devserver/database.h"
#include "devserver/wire.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellomar::devserver {

// Single-use pairing codes: 8 characters from an alphabet without look-alikes (no 0/O, 1/I/L),
// shown as ABCD-EFGH, valid for 10 minutes. Kept in the database as digests, with the device that
// used each.
class PairingCodes {
public:
    static constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    static constexpr std::size_t length = 8;
    static constexpr std::chrono::minutes lifetime{10};

    struct Issued {
        std::string code; // the display form, ABCD-EFGH
        SystemTime expiresAt;
    };

    enum class Outcome { accepted, malformed, unknown, expired };

    // What became of a code: still waiting to be used, used (by the device, once it has paired), or
    // expired unused.
    struct Status {
        enum class State { waiting, used, expired } state = State::waiting;
        SystemTime expiresAt;
        std::optional<std::string> deviceId;
    };

    explicit PairingCodes(Database& database) : database_(database) {}

    Issued issue(SystemTime now);
    // Accepts the code once while it is valid; hyphens, blanks and lower case are allowed.
    Outcome redeem(std::string_view typed, SystemTime now);
    // Records the device that an accepted code paired.
    void usedBy(std::string_view typed, const std::string& deviceId);
    // Nothing for a code that was never issued or is long gone.
    std::optional<Status> status(std::string_view typed, SystemTime now) const;

    // The 8 code characters of what a user typed (hyphens and blanks dropped, letters upper-cased),
    // or nothing when that is not a code.
    static std::optional<std::string> normalise(std::string_view typed);
    static std::string display(std::string_view code);

private:
    Database& database_;
};

} // namespace pellomar::devserver
