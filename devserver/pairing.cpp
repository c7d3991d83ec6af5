#include "devserver/pairing.h"

#include "devserver/crypto.h"

namespace pellomar::devserver {

namespace {

// Expired codes are remembered a while longer, so a late try hears "expired" rather than "unknown".
constexpr std::chrono::hours rememberExpired{1};

} // namespace

std::optional<std::string> PairingCodes::normalise(std::string_view typed) {
    std::string code;
    for (char c : typed) {
        if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (alphabet.find(c) == std::string_view::npos || code.size() == length) {
            return std::nullopt;
        }
        code.push_back(c);
    }
    if (code.size() != length) {
        return std::nullopt;
    }
    return code;
}

std::string PairingCodes::display(std::string_view code) {
    return std::string(code.substr(0, length / 2)) + "-" + std::string(code.substr(length / 2));
}

PairingCodes::Issued PairingCodes::issue(SystemTime now) {
    std::lock_guard lock(mutex_);
    _forgetOld(now);
    std::string code;
    do {
        code.clear();
        for (std::size_t i = 0; i < length; ++i) {
            code.push_back(alphabet[randomBelow(static_cast<std::uint32_t>(alphabet.size()))]);
        }
    } while (codes_.count(code) > 0);
    const SystemTime expiresAt = now + lifetime;
    codes_[code] = expiresAt;
    return {display(code), expiresAt};
}

PairingCodes::Outcome PairingCodes::redeem(std::string_view typed, SystemTime now) {
    const auto code = normalise(typed);
    if (!code) {
        return Outcome::malformed;
    }
    std::lock_guard lock(mutex_);
    _forgetOld(now);
    const auto it = codes_.find(*code);
    if (it == codes_.end()) {
        return Outcome::unknown;
    }
    if (now >= it->second) {
        return Outcome::expired;
    }
    codes_.erase(it);
    return Outcome::accepted;
}

void PairingCodes::_forgetOld(SystemTime now) {
    for (auto it = codes_.begin(); it != codes_.end();) {
        it = now >= it->second + rememberExpired ? codes_.erase(it) : std::next(it);
    }
}

} // namespace pellomar::devserver
