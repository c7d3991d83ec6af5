#include "core/clock.h"

#include <chrono>
#include <thread>

namespace quillbox {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    Milliseconds steady() const override {
        return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }

    QCoro::Task<void> sleep(Milliseconds wait) override { return delay_(wait); }

    void sleepBlocking(Milliseconds wait) override { std::this_thread::sleep_for(wait); }

    std::unique_ptr<OneShotTimer> startOneShot(Milliseconds wait, std::function<void()> action) override {
        return timers_(wait, std::move(action));
    }

    std::unique_ptr<RepeatingTimer> startRepeating(Milliseconds interval,
                                                   std::function<void()> tick) override {
        return repeating_(interval, std::move(tick));
    }

private:
    Delay delay_ = realDelay();
    TimerFactory timers_ = realTimers();
    StartRepeatingTimer repeating_ = qtRepeatingTimer();
};

} // namespace

std::shared_ptr<Clock> systemClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

TimerFactory oneShotsOf(std::shared_ptr<Clock> clock) {
    return [clock = std::move(clock)](Milliseconds wait, std::function<void()> action) {
        return clock->startOneShot(wait, std::move(action));
    };
}

} // namespace quillbox
