#pragma once

#include "devserver/wire.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellomar::devserver {

// Single-use pairing codes: 8 characters from an alphabet without look-alikes (no 0/O, 1/I/L),
// shown as ABCD-EFGH, valid for 10 minutes.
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

    Issued issue(SystemTime now);
    // Accepts the code once while it is valid; hyphens, blanks and lower case are allowed.
    Outcome redeem(std::string_view typed, SystemTime now);

    // The 8 code characters of what a user typed (hyphens and blanks dropped, letters upper-cased),
    // or nothing when that is not a code.
    static std::optional<std::string> normalise(std::string_view typed);
    static std::string display(std::string_view code);

private:
    void _forgetOld(SystemTime now);

    std::mutex mutex_;
    std::map<std::string, SystemTime> codes_; // code -> expiry
};

} // namespace pellomar::devserver
