#pragma once

#include "index/watcher.h"
#include "support/fake_clock.h"

#include <memory>
#include <vector>

namespace quillbox::test {

// The one-shot timers of a FakeClock that holds them, for code that takes a TimerFactory: they
// never fire by themselves; a test sees every timer started (with its wait) and fires the live
// ones when it likes.
class FakeTimers {
public:
    using Timer = FakeClock::Timer;

    FakeTimers() { clock_->holdTimers = true; }

    TimerFactory factory() { return oneShotsOf(clock_); }

    // The timers not yet fired or cancelled, oldest first.
    std::vector<std::shared_ptr<Timer>> live() const { return clock_->live(); }

    // Fires the newest live timer of that wait; false when there is none.
    bool fire(Milliseconds wait) { return clock_->fire(wait); }

private:
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();

public:
    std::vector<std::shared_ptr<Timer>>& started = clock_->held;
};

} // namespace quillbox::test
