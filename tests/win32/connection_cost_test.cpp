#include "win32/connection_cost.h"

#include "support/win32_testing.h"

#include <gtest/gtest.h>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

struct CostCase {
    std::uint32_t flags;
    std::optional<bool> metered;
};

TEST(ConnectionCost, MeteredByThePlanItsLimitOrRoaming) {
    const CostCase cases[] = {
        {0x0, std::nullopt},    // unknown
        {0x1, false},           // unrestricted
        {0x2, true},            // fixed
        {0x4, true},            // variable
        {0x1 | 0x40000, true},  // unrestricted at home, roaming now
        {0x2 | 0x10000, true},  // fixed, over its limit
        {0x1 | 0x20000, false}, // congested says nothing of the charge
        {0x1 | 0x80000, false}, // near its limit: not metered until it is over
        {0x20000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meteredFromCost(c.flags), c.metered) << std::hex << c.flags;
    }
}

// Under Wine the Network List Manager rates every connection unrestricted: not metered. On Windows
// the machine running the tests has some answer; either way a second ask agrees.
TEST(ConnectionCost, TheSystemAnswersTheSameTwice) {
    const std::optional<bool> first = connectionIsMetered();
    EXPECT_EQ(connectionIsMetered(), first);
    if (runningUnderWine()) {
        EXPECT_EQ(first, std::optional<bool>(false));
    }
}

} // namespace
