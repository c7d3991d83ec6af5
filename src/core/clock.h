#pragma once

#include "core/timing.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <functional>
#include <memory>

namespace quillbox {

// The one source of time for the engine, the settings and the trash: what time it is, waits and
// timers. Handed in at construction (systemClock() by default), so tests control time instead of
// sitting through it (tests/support/fake_clock.h).
class Clock {
public:
    virtual ~Clock() = default;

    // The wall-clock time, for what stamps or compares dates.
    virtual QDateTime now() const = 0;
    // A monotonic time, for how long something took; only differences mean anything.
    virtual Milliseconds steady() const = 0;

    // Waits on the running event loop; a negative wait ends at once. The clock must outlive it.
    virtual QCoro::Task<void> sleep(Milliseconds wait) = 0;
    // Blocks the calling thread, for code that runs off the event loop.
    virtual void sleepBlocking(Milliseconds wait) = 0;

    // Runs `action` once when the wait is over, unless the handle was destroyed before; the handle
    // may be destroyed from inside its own action.
    virtual std::unique_ptr<OneShotTimer> startOneShot(Milliseconds wait, std::function<void()> action) = 0;
    // Calls `tick` every interval until the handle is destroyed, also from inside a tick.
    virtual std::unique_ptr<RepeatingTimer> startRepeating(Milliseconds interval,
                                                           std::function<void()> tick) = 0;
};

// The system's clocks and the current thread's event loop.
std::shared_ptr<Clock> systemClock();

// The clock's one-shot timers for code that takes a TimerFactory.
TimerFactory oneShotsOf(std::shared_ptr<Clock> clock);

} // namespace quillbox
