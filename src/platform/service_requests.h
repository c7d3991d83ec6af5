#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QLocalServer;

namespace quillbox {

// The front ends' way to ask the running background program for something the settings do not
// carry: for now, to cancel a transfer. The background program listens on a local socket that
// only its user reaches (each backend names it); a request is one short line ("cancel <id>") and
// its answer one line ("yes" or "no").
class ServiceRequests : public QObject {
    Q_OBJECT
public:
    // Gives whether the transfer of that id was running and is being cancelled.
    using CancelHandler = std::function<bool(const QString& transferId)>;

    explicit ServiceRequests(CancelHandler cancel, QObject* parent = nullptr);
    ~ServiceRequests() override;

    // Listens, replacing a socket left by a background program that ended without cleaning up
    // (the caller holds the background program's lock). False with failure() when it cannot.
    bool listen();
    QString failure() const { return failure_; }

    // Asks the running background program to cancel a transfer: false when it does not run it,
    // or when no background program answered within `wait`.
    static QCoro::Task<bool> cancelTransfer(QString transferId, std::chrono::milliseconds wait);

    // The socket's name as QLocalServer takes it.
    static QString address();

private:
    CancelHandler cancel_;
    QLocalServer* server_ = nullptr;
    QString failure_;
};

} // namespace quillbox
