#pragma once

#include <QObject>
#include <memory>

namespace quillbox {

// Owns a QObject and hands it to the event loop for deletion, so that an object may be released
// from inside one of its own signals (a timer's tick, a reply's finish).
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object) {
            object->deleteLater();
        }
    }
};

template <typename T> using LaterPtr = std::unique_ptr<T, DeleteLater>;

} // namespace quillbox
