#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace quillbox {

// Turns the requests to end the program (SIGTERM, SIGINT; on Windows the console's close and
// break events) into a signal on the event loop. The handler itself only records the request; all
// work happens on the loop. One instance per process; the default handling is put back when it
// is destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

Q_SIGNALS:
    // The name of what asked ("SIGTERM", "SIGINT").
    void received(const QString& name);

private:
    void _drain();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace quillbox
