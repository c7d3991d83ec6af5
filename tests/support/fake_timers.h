#pragma once

#include "index/watcher.h"

#include <memory>
#include <vector>

namespace quillbox::test {

// One-shot timers that never fire by themselves: a test sees every timer started (with its wait)
// and fires the live ones when it likes.
class FakeTimers {
public:
    struct Timer {
        Milliseconds wait;
        std::function<void()> action;
        bool live = true;
    };

    TimerFactory factory() {
        return [this](Milliseconds wait, std::function<void()> action) -> std::unique_ptr<OneShotTimer> {
            auto timer = std::make_shared<Timer>(Timer{wait, std::move(action)});
            started.push_back(timer);
            return std::make_unique<Handle>(timer);
        };
    }

    // The timers not yet fired or cancelled, oldest first.
    std::vector<std::shared_ptr<Timer>> live() const {
        std::vector<std::shared_ptr<Timer>> found;
        for (const auto& timer : started) {
            if (timer->live) {
                found.push_back(timer);
            }
        }
        return found;
    }

    // Fires the newest live timer of that wait; false when there is none.
    bool fire(Milliseconds wait) {
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            const std::shared_ptr<Timer> timer = *it;
            if (timer->live && timer->wait == wait) {
                timer->live = false;
                const auto action = timer->action;
                action();
                return true;
            }
        }
        return false;
    }

    std::vector<std::shared_ptr<Timer>> started;

private:
    class Handle final : public OneShotTimer {
    public:
        explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
        ~Handle() override { timer_->live = false; }

    private:
        std::shared_ptr<Timer> timer_;
    };
};

} // namespace quillbox::test
