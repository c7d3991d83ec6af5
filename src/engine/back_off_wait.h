#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <memory>

namespace quillbox {

// A back-off that a sign of recovery cuts short: the poll loop waits out its back-off here, and
// the first exchange that reaches the server again (a heartbeat, an index report) ends the wait,
// so commands are asked for at once instead of up to a minute later.
class BackOffWait {
public:
    // Waits `wait` on the clock, or until wake(); true when woken. One wait at a time.
    QCoro::Task<bool> wait(std::shared_ptr<Clock> clock, Milliseconds wait);
    // Ends the wait under way; nothing when none is.
    void wake();

    // One wait: how it ended, and the coroutine that waits on it.
    struct Ending {
        bool ended = false;
        bool woken = false;
        std::coroutine_handle<> waiter;
    };
    // Ends the wait; its waiter goes on from the event loop, never from inside the caller.
    static void finish(const std::shared_ptr<Ending>& ending, bool woken);

private:
    std::shared_ptr<Ending> current_;
};

} // namespace quillbox
