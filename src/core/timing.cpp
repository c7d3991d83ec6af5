#include "core/timing.h"

#include "core/qobject_ptr.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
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

class QtOneShot final : public OneShotTimer {
public:
    QtOneShot(Milliseconds wait, std::function<void()> action) : timer_(new QTimer()) {
        timer_->setSingleShot(true);
        timer_->setInterval(wait);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(action));
        timer_->start();
    }
    // The QTimer is deleted by the event loop, so the action that destroys its own timer keeps
    // running on a live object.
    ~QtOneShot() override { timer_->stop(); }

private:
    LaterPtr<QTimer> timer_;
};

std::unique_ptr<OneShotTimer> startQtTimer(Milliseconds wait, std::function<void()> action) {
    return std::make_unique<QtOneShot>(wait, std::move(action));
}

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(Milliseconds interval, std::function<void()> tick) : timer_(new QTimer) {
        QObject::connect(timer_.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        timer_->start(interval);
    }
    // Stopped at once; deleted by the event loop, so a tick may end its own timer.
    ~QtRepeatingTimer() override { timer_->stop(); }

private:
    LaterPtr<QTimer> timer_;
};

} // namespace

Delay realDelay() {
    return &sleepOnTimer;
}

namespace {

QCoro::Task<void> waitUnlessStopped(Delay inner, std::stop_token stop, Milliseconds wait) {
    constexpr Milliseconds step{500};
    while (wait > Milliseconds(0) && !stop.stop_requested()) {
        const Milliseconds now = std::min(wait, step);
        auto pausing = inner(now);
        co_await std::move(pausing);
        wait -= now;
    }
}

} // namespace

Delay stoppableDelay(Delay inner, std::stop_token stop) {
    return [inner = std::move(inner), stop = std::move(stop)](Milliseconds wait) {
        return waitUnlessStopped(inner, stop, wait);
    };
}

TimerFactory realTimers() {
    return &startQtTimer;
}

StartRepeatingTimer qtRepeatingTimer() {
    return [](Milliseconds interval, std::function<void()> tick) -> std::unique_ptr<RepeatingTimer> {
        return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
    };
}

} // namespace quillbox
