#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace quillbox {

// Turns the requests to end the program (SIGTERM, SIGINT; on Windows the console's control events
// and the end of the session) into a signal on the event loop. The handler itself only records the
// request; all work happens on the loop. One instance per process; the default handling is put
// back when it is destroyed. On Windows a console close, logoff or shutdown ends the process as
// soon as its handler returns, so the handler waits (a few seconds at most) until this object is
// destroyed: keep it until the program has done what it does before ending.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

Q_SIGNALS:
    // The name of what asked ("SIGTERM", "SIGINT"; on Windows the system's name of the event,
    // such as "CTRL_CLOSE_EVENT" or "WM_ENDSESSION").
    void received(const QString& name);

private:
    void _drain();

    struct Backend;
    std::unique_ptr<Backend> backend_;
};

} // namespace quillbox
