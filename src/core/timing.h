#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace quillbox {

using Milliseconds = std::chrono::milliseconds;

// The pieces of time that Clock (core/clock.h) is made of. Everything that waits or reads the time
// takes a Clock at construction; the types here are what the real clock is built on, and what the
// few places that take one piece of it (a watcher's restart timers) are handed.

// A wait on the event loop.
using Delay = std::function<QCoro::Task<void>(Milliseconds)>;

// Waits on a timer of the running event loop.
Delay realDelay();

// Waits through `inner` in steps of at most half a second and ends early, at the next step, once
// the stop is asked for: a stopped engine's back-offs and retries do not hold it.
Delay stoppableDelay(Delay inner, std::stop_token stop);

// A one-shot timer: runs its action once when the wait is over, unless it was destroyed before. It
// may be destroyed from inside its own action.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
};
using TimerFactory =
    std::function<std::unique_ptr<OneShotTimer>(Milliseconds wait, std::function<void()> action)>;
// Timers of the current thread's event loop.
TimerFactory realTimers();

// A periodic timer: calls its tick every interval until the handle is destroyed.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};
using StartRepeatingTimer =
    std::function<std::unique_ptr<RepeatingTimer>(Milliseconds interval, std::function<void()> tick)>;
// A QTimer on the running event loop.
StartRepeatingTimer qtRepeatingTimer();

} // namespace quillbox
