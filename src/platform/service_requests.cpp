#include "platform/service_requests.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <memory>

namespace quillbox {

namespace {

constexpr QByteArrayView cancelVerb = "cancel ";
// A request is one short line; anything longer is not one of ours.
constexpr qint64 maxLine = 256;

} // namespace

ServiceRequests::ServiceRequests(CancelHandler cancel, QObject* parent)
    : QObject(parent), cancel_(std::move(cancel)) {}

ServiceRequests::~ServiceRequests() {
    if (server_) {
        server_->close();
    }
}

bool ServiceRequests::listen() {
    QLocalServer::removeServer(address());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(address())) {
        failure_ = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > maxLine) {
                        socket->abort();
                    }
                    return;
                }
                const QByteArray read = socket->readLine(maxLine + 1);
                const QByteArray line = read.trimmed();
                // A longer line arrives cut short: it is no request, whatever its start says.
                if (!read.endsWith('\n') || !line.startsWith(cancelVerb.toByteArray()) ||
                    line.size() == cancelVerb.size()) {
                    socket->abort();
                    return;
                }
                const QString id = QString::fromUtf8(line.mid(cancelVerb.size()));
                QPointer<QLocalSocket> alive(socket);
                const bool cancelled = cancel_ && cancel_(id);
                if (alive) {
                    alive->write(cancelled ? "yes\n" : "no\n");
                    alive->disconnectFromServer();
                }
            });
        }
    });
    return true;
}

QCoro::Task<bool> ServiceRequests::cancelTransfer(QString transferId, std::chrono::milliseconds wait) {
    const QByteArray id = transferId.toUtf8();
    if (id.isEmpty() || id.contains('\n') || id.size() + cancelVerb.size() > maxLine) {
        co_return false;
    }
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] {
        return std::chrono::milliseconds(std::max<qint64>(0, wait.count() - clock.elapsed()));
    };
    const auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(address());
    if (socket->state() == QLocalSocket::ConnectingState) {
        auto connecting = qCoro(socket.get(), &QLocalSocket::connected, left());
        co_await std::move(connecting);
    }
    if (socket->state() != QLocalSocket::ConnectedState) {
        co_return false;
    }
    socket->write(cancelVerb.toByteArray() + id + '\n');
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < maxLine) {
        if (socket->bytesAvailable() == 0) {
            if (socket->state() != QLocalSocket::ConnectedState || left().count() == 0) {
                break;
            }
            auto reading = qCoro(socket.get(), &QLocalSocket::readyRead, left());
            const auto got = co_await std::move(reading);
            if (!got) {
                break;
            }
        }
        reply += socket->read(maxLine);
    }
    co_return reply.startsWith("yes\n");
}

} // namespace quillbox
