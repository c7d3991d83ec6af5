#include "engine/back_off_wait.h"

#include <QCoro/QCoroSignal>

namespace quillbox {

namespace {

// The delay, run on its own: a wait that was woken early lets it run out unheard.
QCoro::Task<void> runOut(Delay delay, Milliseconds wait, std::weak_ptr<BackOffEnding> ending) {
    auto pausing = delay(wait);
    co_await std::move(pausing);
    if (const auto open = ending.lock()) {
        open->end(false);
    }
}

} // namespace

void BackOffEnding::end(bool wokenNow) {
    if (ended) {
        return;
    }
    ended = true;
    woken = wokenNow;
    Q_EMIT done();
}

QCoro::Task<bool> BackOffWait::wait(Delay delay, Milliseconds wait) {
    const auto ending = std::make_shared<BackOffEnding>();
    current_ = ending;
    runOut(std::move(delay), wait, ending);
    if (!ending->ended) {
        auto done = qCoro(ending.get(), &BackOffEnding::done);
        co_await std::move(done);
    }
    if (current_ == ending) {
        current_.reset();
    }
    co_return ending->woken;
}

void BackOffWait::wake() {
    if (std::shared_ptr<BackOffEnding> ending = std::move(current_)) {
        // From the event loop, not from inside the exchange that tells of the recovery.
        BackOffEnding* target = ending.get();
        QMetaObject::invokeMethod(
            target, [held = std::move(ending)] { held->end(true); }, Qt::QueuedConnection);
    }
}

} // namespace quillbox
