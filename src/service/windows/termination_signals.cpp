// The console's control events and the end of the session (win32/termination_requests.h), read on
// the event loop when their event is set.
#include "service/termination_signals.h"

#include "win32/termination_requests.h"

#include <QWinEventNotifier>

namespace quillbox {

struct TerminationSignals::Backend {
    win32::TerminationRequests requests;
    std::unique_ptr<QWinEventNotifier> notifier;
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), backend_(std::make_unique<Backend>()) {
    backend_->notifier = std::make_unique<QWinEventNotifier>(backend_->requests.event());
    connect(backend_->notifier.get(), &QWinEventNotifier::activated, this, &TerminationSignals::_drain);
}

// Destroying the requests lets a handler that holds Windows back return.
TerminationSignals::~TerminationSignals() {
    backend_->notifier.reset();
}

void TerminationSignals::_drain() {
    for (const std::string& name : backend_->requests.take()) {
        Q_EMIT received(QString::fromStdString(name));
    }
}

} // namespace quillbox
