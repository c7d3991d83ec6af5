#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace quillbox {

using Milliseconds = std::chrono::milliseconds;

// Everything that waits or reads the clock goes through the types here, handed in at
// construction, so tests control time instead of sitting through it.

// The one way the engine waits: back-offs, retries and quiet periods all go through a Delay given
// at construction, so tests can record the waits instead of sitting through them.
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

// The current time, given to whatever stamps or compares times, so tests can set the clock.
using Now = std::function<QDateTime()>;

} // namespace quillbox
