#pragma once

#include "core/timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

namespace quillbox {

// What one wait of a BackOffWait is over by.
class BackOffEnding : public QObject {
    Q_OBJECT
public:
    void end(bool woken);
    bool ended = false;
    bool woken = false;
Q_SIGNALS:
    void done();
};

// A back-off that a sign of recovery cuts short: the poll loop waits out its back-off here, and
// the first exchange that reaches the server again (a heartbeat, an index report) ends the wait,
// so commands are asked for at once instead of up to a minute later.
class BackOffWait {
public:
    // Waits `wait` through `delay`, or until wake(); true when woken. One wait at a time.
    QCoro::Task<bool> wait(Delay delay, Milliseconds wait);
    // Ends the wait under way; nothing when none is.
    void wake();

private:
    std::shared_ptr<BackOffEnding> current_;
};

} // namespace quillbox
