/*
 * Polls a condition while handling Qt events on the calling thread, up to a steady-clock deadline.
 */
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace quillbox::test {

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so a zero timeout still gives true if it
    // already holds.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

} // namespace quillbox::test
