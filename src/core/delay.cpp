#include "core/delay.h"

#include <QCoro/QCoroTimer>
#include <algorithm>
#include <limits>

namespace quillbox {

namespace {
// A timer counts in int milliseconds (a longer interval wraps around, a negative one never fires),
// so a longer wait is made of several and a negative one ends at once.
QCoro::Task<void> sleepOnTimer(Milliseconds duration) {
    constexpr Milliseconds longestTimer{std::numeric_limits<int>::max()};
    while (duration > longestTimer) {
        co_await QCoro::sleepFor(longestTimer);
        duration -= longestTimer;
    }
    co_await QCoro::sleepFor(std::max(duration, Milliseconds(0)));
}
} // namespace

Delay realDelay() {
    return &sleepOnTimer;
}

} // namespace quillbox
