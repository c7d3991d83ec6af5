#include "core/timing.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace quillbox;
using namespace std::chrono_literals;

namespace {

// Starts a real wait; the flag turns true when it ends. The waits are kept in a list that is never
// destroyed: one that outlasts the program stays reachable from it instead of showing as a leak.
std::shared_ptr<bool> startWait(Milliseconds duration) {
    static auto* const waits = new std::vector<QCoro::Task<void>>;
    auto done = std::make_shared<bool>(false);
    waits->push_back([](Milliseconds wait, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await realDelay()(wait);
        *flag = true;
    }(duration, done));
    return done;
}

} // namespace

TEST(RealDelay, ShortAndNegativeWaitsEnd) {
    for (const Milliseconds wait : {1ms, 0ms, -5ms}) {
        const auto done = startWait(wait);
        EXPECT_TRUE(test::spinUntil([&] { return *done; })) << wait.count();
    }
}

// A timer holds an int of milliseconds: 2^32 + 1 ms used to become a 1 ms timer, and 2^31 ms a
// negative one that never fires.
TEST(RealDelay, AWaitLongerThanATimerHoldsDoesNotEndEarly) {
    const auto wrapped = startWait(Milliseconds((1LL << 32) + 1));
    test::spinFor(300ms);
    EXPECT_FALSE(*wrapped);
}
