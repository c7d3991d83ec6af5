#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

namespace quillbox {

// Owns a QObject and hands it to the event loop for deletion, so that an object may be released
// from inside one of its own signals (a timer's tick, a reply's finish).
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object) {
            // Nothing it emits from now on reaches anyone: a timer's tick still queued would
            // otherwise call into an owner that is gone.
            if (auto* timer = qobject_cast<QTimer*>(object)) {
                timer->stop();
            }
            object->disconnect();
            object->deleteLater();
        }
    }
};

template <typename T> using LaterPtr = std::unique_ptr<T, DeleteLater>;

} // namespace quillbox
