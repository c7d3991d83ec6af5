// SIGTERM and SIGINT through a self-pipe: the handler writes the signal's number to the pipe,
// the event loop reads it.
#include "service/termination_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillbox {

namespace {

// At file scope because a signal handler receives nothing but the number; so only one
// TerminationSignals may exist at a time. -1 means no pipe.
int pipeEnds[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGINT};

void onSignal(int number) {
    // The handler can interrupt code that is about to read errno, and write may change it.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // Async-signal-safe; a full pipe already holds a request.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

struct TerminationSignals::Backend {
    std::unique_ptr<QSocketNotifier> notifier;
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), backend_(std::make_unique<Backend>()) {
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and _drain's loop ends
    // once the pipe is empty. Without a pipe no handler is installed, so the signals keep their
    // previous effect.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    backend_->notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(backend_->notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::_drain);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handled) {
        ::sigaction(number, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // The handlers go first, so that no signal writes to a closed descriptor; the notifier goes
    // before the descriptor it watches.
    for (const int number : handled) {
        ::signal(number, SIG_DFL);
    }
    backend_->notifier.reset();
    for (int& end : pipeEnds) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

void TerminationSignals::_drain() {
    char bytes[16];
    ssize_t count;
    // Reads until nothing is left and emits once per byte, so two quick signals are reported as
    // two.
    while ((count = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            Q_EMIT received(bytes[i] == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
        }
    }
}

} // namespace quillbox
