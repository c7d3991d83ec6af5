/*
 * Issues pairing codes and follows them from waiting to used or expired, as rows of pairing_codes
 * that are looked up by the SHA-256 of the code. Typed text goes through normalise before it is
 * hashed, so "abcd-efgh" finds the row stored for ABCDEFGH. redeem marks the row as used, and
 * usedBy adds the device in a second step, so status can report a used code that has no device
 * yet. Old rows are deleted along the way by issue and redeem.
 */
#include "devserver/pairing.h"

#include "devserver/crypto.h"

namespace pellomar::devserver {

namespace {

// Codes are remembered a while after they expire, so a late try hears "expired" rather than
// "unknown" and an open dialog still learns which device used its code.
constexpr std::chrono::hours rememberExpired{1};

std::optional<std::string> digestOf(std::string_view typed) {
    const auto code = PairingCodes::normalise(typed);
    return code ? std::optional(sha256Hex(*code)) : std::nullopt;
}

// Used and unused rows go alike, judged by expiry alone: at 12:00 the rows that expired at 11:00
// or earlier are deleted.
void forgetOld(Connection& connection, SystemTime now) {
    connection.query("DELETE FROM pairing_codes WHERE expires_at <= ?")
        .bind(toMillis(now - rememberExpired))
        .run();
}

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
        // A ninth code character fails here at once, and too few fail after the loop. A character
        // outside the alphabet, such as 0 or O, is refused and not mapped to a similar one.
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

// Expects a normalised code. With fewer than 4 characters the second substr would throw.
std::string PairingCodes::display(std::string_view code) {
    return std::string(code.substr(0, length / 2)) + "-" + std::string(code.substr(length / 2));
}

PairingCodes::Issued PairingCodes::issue(SystemTime now) {
    const SystemTime expiresAt = now + lifetime;
    return database_.write([&](Connection& connection) {
        forgetOld(connection, now);
        Query insert =
            connection.query("INSERT OR IGNORE INTO pairing_codes (digest, expires_at) VALUES (?, ?)");
        // A digest that is already in the table makes the insert change 0 rows, and the loop draws
        // another code. That way a new code never takes over the row of an earlier one.
        for (;;) {
            std::string code;
            for (std::size_t i = 0; i < length; ++i) {
                code.push_back(alphabet[randomBelow(static_cast<std::uint32_t>(alphabet.size()))]);
            }
            if (insert.bind(sha256Hex(code)).bind(toMillis(expiresAt)).run().changes() == 1) {
                return Issued{display(code), expiresAt};
            }
        }
    });
}

PairingCodes::Outcome PairingCodes::redeem(std::string_view typed, SystemTime now) {
    const auto digest = digestOf(typed);
    if (!digest) {
        return Outcome::malformed;
    }
    return database_.write([&](Connection& connection) {
        forgetOld(connection, now);
        // A code that was already used is filtered out here, so a second try gets the same answer
        // as a code that was never issued.
        Query code =
            connection.query("SELECT expires_at FROM pairing_codes WHERE digest = ? AND used_at IS NULL");
        if (!code.bind(*digest).run().next()) {
            return Outcome::unknown;
        }
        if (toMillis(now) >= code.integer(0)) {
            return Outcome::expired;
        }
        // Done in the same write as the check above, so accepting a code and spending it are one
        // step.
        connection.query("UPDATE pairing_codes SET used_at = ? WHERE digest = ?")
            .bind(toMillis(now))
            .bind(*digest)
            .run();
        return Outcome::accepted;
    });
}

// Does not check that the code was redeemed; the caller calls this after redeem has accepted it.
// Text that is no code, or a code without a row, changes nothing.
void PairingCodes::usedBy(std::string_view typed, const std::string& deviceId) {
    if (const auto digest = digestOf(typed)) {
        database_.write([&](Connection& connection) {
            connection.query("UPDATE pairing_codes SET device = ? WHERE digest = ?")
                .bind(deviceId)
                .bind(*digest)
                .run();
        });
    }
}

std::optional<PairingCodes::Status> PairingCodes::status(std::string_view typed, SystemTime now) const {
    const auto digest = digestOf(typed);
    if (!digest) {
        return std::nullopt;
    }
    return database_.read([&](Connection& connection) -> std::optional<Status> {
        // Reading deletes nothing, so the query applies the same cutoff as forgetOld to rows that
        // are still waiting to be removed.
        Query code = connection.query(
            "SELECT expires_at, used_at, device FROM pairing_codes WHERE digest = ? AND expires_at > ?");
        if (!code.bind(*digest).bind(toMillis(now - rememberExpired)).run().next()) {
            return std::nullopt;
        }
        Status status;
        status.expiresAt = fromMillis(code.integer(0));
        status.deviceId = code.optionalText(2);
        // Use is tested before expiry, so a code that was used in time still reads as used once
        // its 10 minutes are over.
        if (code.optionalInteger(1)) {
            status.state = Status::State::used;
        } else if (toMillis(now) >= code.integer(0)) {
            status.state = Status::State::expired;
        }
        return status;
    });
}

} // namespace pellomar::devserver
