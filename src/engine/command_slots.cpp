#include "engine/command_slots.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quillbox {

CommandSlots::Awaiter CommandSlots::acquire() {
    return Awaiter(*this);
}

void CommandSlots::release() {
    --running_;
    if (!closed_ && !line_.empty() && !full()) {
        const std::shared_ptr<Waiter> next = line_.front();
        line_.pop_front();
        ++running_;
        next->granted = true;
        _resumeLater(next->handle);
    }
}

void CommandSlots::close() {
    closed_ = true;
    while (!line_.empty()) {
        const std::shared_ptr<Waiter> next = line_.front();
        line_.pop_front();
        _resumeLater(next->handle);
    }
}

void CommandSlots::_resumeLater(std::coroutine_handle<> handle) {
    // From the event loop, never inside release(): the one that released goes on first, and a long
    // line never nests its resumptions.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace quillbox
