#include "core/delay.h"

#include <QCoro/QCoroTimer>

namespace quillbox {

namespace {
QCoro::Task<void> sleepOnTimer(Milliseconds duration) { co_await QCoro::sleepFor(duration); }
} // namespace

Delay realDelay() { return &sleepOnTimer; }

} // namespace quillbox
