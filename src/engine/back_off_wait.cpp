#include "engine/back_off_wait.h"

#include <QTimer>
#include <utility>

namespace quillbox {

namespace {

// Awaits the end of one wait.
class EndingAwaiter {
public:
    explicit EndingAwaiter(std::shared_ptr<BackOffWait::Ending> ending) : ending_(std::move(ending)) {}

    bool await_ready() const noexcept { return ending_->ended; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { ending_->waiter = waiter; }
    void await_resume() noexcept { ending_->waiter = {}; }

private:
    std::shared_ptr<BackOffWait::Ending> ending_;
};

// The wait, run on its own: a wait that was woken early lets it run out unheard.
QCoro::Task<void> runOut(std::shared_ptr<Clock> clock, Milliseconds wait,
                         std::weak_ptr<BackOffWait::Ending> ending) {
    auto pausing = clock->sleep(wait);
    co_await std::move(pausing);
    if (const auto open = ending.lock()) {
        BackOffWait::finish(open, false);
    }
}

} // namespace

void BackOffWait::finish(const std::shared_ptr<Ending>& ending, bool woken) {
    if (ending->ended) {
        return;
    }
    ending->ended = true;
    ending->woken = woken;
    if (ending->waiter) {
        QTimer::singleShot(0, [ending] {
            if (const std::coroutine_handle<> waiter = std::exchange(ending->waiter, {})) {
                waiter.resume();
            }
        });
    }
}

QCoro::Task<bool> BackOffWait::wait(std::shared_ptr<Clock> clock, Milliseconds wait) {
    const auto ending = std::make_shared<Ending>();
    current_ = ending;
    runOut(std::move(clock), wait, ending);
    // A wait destroyed before it goes on takes its handle back, so a late end resumes nothing.
    const std::unique_ptr<BackOffWait::Ending, void (*)(BackOffWait::Ending*)> forget(
        ending.get(), [](BackOffWait::Ending* gone) { gone->waiter = {}; });
    EndingAwaiter ended(ending);
    co_await ended;
    if (current_ == ending) {
        current_.reset();
    }
    co_return ending->woken;
}

void BackOffWait::wake() {
    if (const std::shared_ptr<Ending> ending = std::move(current_)) {
        finish(ending, true);
    }
}

} // namespace quillbox
