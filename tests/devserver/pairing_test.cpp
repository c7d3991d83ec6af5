/*
 * Checks the life of a pairing code: how it is issued, which typed forms are recognised, when it
 * can be redeemed and what its status says afterwards. Each test makes its own database and a
 * PairingCodes on top of it, so no code carries over between tests. The current time is passed
 * into issue, redeem and status, which lets the tests step to either side of a limit without
 * sleeping.
 */
#include "devserver/pairing.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

using namespace pellomar::devserver;
using namespace std::chrono_literals;

namespace {

// A fixed instant keeps the expiry sums exact and independent of the real clock.
const SystemTime t0 = SystemTime(std::chrono::hours(480000));

TEST(PairingCodes, IssuesDistinctCodesOfTheAlphabetInTwoGroups) {
    Database database{std::filesystem::path()};
    PairingCodes codes(database);
    // The class holds 23 letters and 8 digits. The characters it leaves out are the five that the
    // last loop looks for in the alphabet itself.
    const std::regex shape("^[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{4}-[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{4}$");
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) {
        const auto issued = codes.issue(t0);
        EXPECT_TRUE(std::regex_match(issued.code, shape)) << issued.code;
        EXPECT_EQ(issued.expiresAt, t0 + 10min);
        seen.insert(issued.code);
    }
    // A set drops repeats, so one duplicate among the 300 codes would make it smaller.
    EXPECT_EQ(seen.size(), 300u);
    for (char lookAlike : std::string("0O1IL")) {
        EXPECT_EQ(PairingCodes::alphabet.find(lookAlike), std::string_view::npos) << lookAlike;
    }
}

TEST(PairingCodes, NormaliseTakesHyphensBlanksAndLowerCase) {
    // Once separators are dropped, exactly eight characters of the alphabet must remain:
    // "ABCD-EFG" leaves seven and "ABCD-EFGHJ" nine, so both are refused. An underscore is no
    // separator, and the last entry ends in the two UTF-8 bytes of an accented letter.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"ABCD-EFGH", "ABCDEFGH"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"abcd-efgh", "ABCDEFGH"},
        {" ab cd\tef-gh\n", "ABCDEFGH"},
        {"A-B-C-D-E-F-G-H", "ABCDEFGH"},
        {"ABCD-EFG", std::nullopt},
        {"ABCD-EFGHJ", std::nullopt},
        {"ABCD-EFG0", std::nullopt},
        {"ABCD_EFGH", std::nullopt},
        {"ABCD-EFGI", std::nullopt},
        {"", std::nullopt},
        {"ABCD-EFG\xc3\x89", std::nullopt},
    };
    for (const auto& [typed, expected] : cases) {
        EXPECT_EQ(PairingCodes::normalise(typed), expected) << typed;
    }
}

TEST(PairingCodes, RedeemsOnceWithinTenMinutesInAnyTypedForm) {
    Database database{std::filesystem::path()};
    PairingCodes codes(database);
    const std::string first = codes.issue(t0).code;
    const std::string second = codes.issue(t0).code;
    const std::string third = codes.issue(t0).code;

    std::string typed = first;
    // Index 4 is the hyphen between the two groups. With the loop below, this turns the code into
    // the bare lower-case form a user might type.
    typed.erase(4, 1);
    for (char& c : typed) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The limit itself is excluded: one millisecond before ten minutes the code is accepted, while
    // at exactly ten minutes the second code is expired.
    EXPECT_EQ(codes.redeem(typed, t0 + 10min - 1ms), PairingCodes::Outcome::accepted);
    // This time is well before expiry, so the refusal can only come from the earlier use.
    EXPECT_EQ(codes.redeem(first, t0 + 1s), PairingCodes::Outcome::unknown) << "single use";

    EXPECT_EQ(codes.redeem(second, t0 + 10min), PairingCodes::Outcome::expired);
    EXPECT_EQ(codes.redeem(second, t0 + 10min + 1s), PairingCodes::Outcome::expired) << "stays expired";

    EXPECT_EQ(codes.redeem("ABCD", t0), PairingCodes::Outcome::malformed);
    // Picks a well-formed code that differs from the third one, the only code still redeemable
    // here.
    const std::string unknown = third == "AAAA-AAAA" ? "BBBB-BBBB" : "AAAA-AAAA";
    EXPECT_EQ(codes.redeem(unknown, t0), PairingCodes::Outcome::unknown);
    EXPECT_EQ(codes.redeem(third, t0), PairingCodes::Outcome::accepted);
}

TEST(PairingCodes, TellWhichDeviceUsedThem) {
    Database database{std::filesystem::path()};
    PairingCodes codes(database);
    const std::string used = codes.issue(t0).code;
    const std::string waiting = codes.issue(t0).code;
    ASSERT_EQ(codes.redeem(used, t0 + 1s), PairingCodes::Outcome::accepted);
    // Redeeming does not name a device; the id is attached in this separate step, and status then
    // reports it.
    codes.usedBy(used, "dev_1");

    const auto usedStatus = codes.status(used, t0 + 2s);
    ASSERT_TRUE(usedStatus);
    EXPECT_EQ(usedStatus->state, PairingCodes::Status::State::used);
    EXPECT_EQ(usedStatus->deviceId, "dev_1");
    EXPECT_EQ(codes.status(waiting, t0 + 2s)->state, PairingCodes::Status::State::waiting);
    EXPECT_EQ(codes.status(waiting, t0 + 2s)->deviceId, std::nullopt);
    EXPECT_EQ(codes.status(waiting, t0 + 10min)->state, PairingCodes::Status::State::expired);
    // The code expired at ten minutes, so an hour later is minute 70, and two hours lie clearly
    // beyond that. Even a used code is dropped by then.
    EXPECT_EQ(codes.status(used, t0 + 2h), std::nullopt) << "forgotten an hour after it expired";
    EXPECT_EQ(codes.status("ABCD", t0), std::nullopt);
}

} // namespace
