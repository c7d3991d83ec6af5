#pragma once

#include "core/clock.h"

#include <memory>
#include <vector>

namespace quillbox::test {

// The one clock of the tests. Every sleep is recorded and moves the clock on by its wait, then
// ends at once (or does what `onSleep` says). Timers run on the event loop like the system's,
// unless `holdTimers` is set: then they never fire by themselves, and the test fires them.
class FakeClock final : public Clock {
public:
    struct Timer {
        Milliseconds wait;
        std::function<void()> action;
        bool repeating = false;
        bool live = true;
    };

    QDateTime current = QDateTime(QDate(2027, 1, 4), QTime(12, 0), Qt::UTC);
    Milliseconds steadyNow{1000000};
    std::vector<Milliseconds> sleeps; // every sleep, on the event loop or blocking, in order
    // What a sleep does once recorded; by default it ends at once.
    std::function<QCoro::Task<void>(Milliseconds)> onSleep;
    std::function<void(Milliseconds)> onBlockingSleep;
    bool holdTimers = false;
    std::vector<std::shared_ptr<Timer>> held; // the timers started while held, oldest first

    QDateTime now() const override { return current; }
    Milliseconds steady() const override { return steadyNow; }

    QCoro::Task<void> sleep(Milliseconds wait) override {
        _passed(wait);
        if (onSleep) {
            return onSleep(wait);
        }
        return ended();
    }

    void sleepBlocking(Milliseconds wait) override {
        _passed(wait);
        if (onBlockingSleep) {
            onBlockingSleep(wait);
        }
    }

    std::unique_ptr<OneShotTimer> startOneShot(Milliseconds wait, std::function<void()> action) override {
        if (!holdTimers) {
            return realTimers()(wait, std::move(action));
        }
        auto timer = std::make_shared<Timer>(Timer{wait, std::move(action)});
        held.push_back(timer);
        return std::make_unique<Handle<OneShotTimer>>(timer);
    }

    std::unique_ptr<RepeatingTimer> startRepeating(Milliseconds interval,
                                                   std::function<void()> tick) override {
        if (!holdTimers) {
            return qtRepeatingTimer()(interval, std::move(tick));
        }
        auto timer = std::make_shared<Timer>(Timer{interval, std::move(tick), true});
        held.push_back(timer);
        return std::make_unique<Handle<RepeatingTimer>>(timer);
    }

    // Fires the newest live held timer of that wait (a one-shot ends with it); false when none.
    bool fire(Milliseconds wait) {
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            const std::shared_ptr<Timer> timer = *it;
            if (timer->live && timer->wait == wait) {
                timer->live = timer->repeating;
                const auto action = timer->action;
                action();
                return true;
            }
        }
        return false;
    }

    // The held timers not yet fired (one-shots) or ended, oldest first.
    std::vector<std::shared_ptr<Timer>> live() const {
        std::vector<std::shared_ptr<Timer>> found;
        for (const auto& timer : held) {
            if (timer->live) {
                found.push_back(timer);
            }
        }
        return found;
    }

    static QCoro::Task<void> ended() { co_return; }

private:
    void _passed(Milliseconds wait) {
        sleeps.push_back(wait);
        if (wait > Milliseconds(0)) {
            current = current.addMSecs(wait.count());
            steadyNow += wait;
        }
    }

    // Ends its timer when destroyed.
    template <typename Base> class Handle final : public Base {
    public:
        explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
        ~Handle() override { timer_->live = false; }

    private:
        std::shared_ptr<Timer> timer_;
    };
};

} // namespace quillbox::test
