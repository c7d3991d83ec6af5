#include "platform/window_handover.h"

#include "settings/named_mutex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

namespace quillbox {

namespace {

constexpr QByteArrayView raiseRequest = "raise\n";
// "raise <page>\n": with a screen to show. Only the Transfers screen is asked for.
constexpr QByteArrayView raisePage = "raise ";
constexpr QByteArrayView transfersPage = "transfers";
constexpr QByteArrayView raisedReply = "raised ";
// A request is one short line; anything longer is not one of ours.
constexpr qint64 maxRequest = 64;

} // namespace

struct WindowHandover::Held {
    HeldMutex mutex;
};

WindowHandover::WindowHandover(QObject* parent) : QObject(parent) {}

WindowHandover::~WindowHandover() {
    if (server_) {
        server_->close(); // removes the socket file before the lock is let go
    }
}

WindowHandover::Claim WindowHandover::claim() {
    std::optional<HeldMutex> mutex;
    try {
        mutex = NamedMutex::tryHold(QString::fromLatin1(windowMutexName));
    } catch (const std::exception& error) {
        failure_ = QString::fromUtf8(error.what());
        return Claim::unavailable;
    }
    if (!mutex) {
        return Claim::taken;
    }
    held_ = std::make_unique<Held>(Held{std::move(*mutex)});
    // Holding the lock, no other window listens: a socket there is a leftover of one that ended.
    QLocalServer::removeServer(address());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(address())) {
        failure_ = server_->errorString();
        delete server_;
        server_ = nullptr;
        held_.reset();
        return Claim::unavailable;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > maxRequest) {
                        socket->abort();
                    }
                    return;
                }
                const QByteArray line = socket->readLine(maxRequest);
                QString page;
                if (line == raisePage.toByteArray() + transfersPage.toByteArray() + '\n') {
                    page = QString::fromLatin1(transfersPage.toByteArray());
                } else if (line != raiseRequest.toByteArray()) {
                    socket->abort();
                    return;
                }
                QPointer<QLocalSocket> alive(socket);
                emit raiseRequested(page);
                if (alive) {
                    alive->write(raisedReply.toByteArray() +
                                 QByteArray::number(QCoreApplication::applicationPid()) + '\n');
                    alive->disconnectFromServer();
                }
            });
        }
    });
    return Claim::mine;
}

std::optional<qint64> WindowHandover::raiseRunning(std::chrono::milliseconds wait, const QString& page) {
    // Without a window holding the lock there is nobody to wait for.
    try {
        if (NamedMutex::tryHold(QString::fromLatin1(windowMutexName))) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return std::max<int>(0, static_cast<int>(wait.count() - clock.elapsed())); };
    QLocalSocket socket;
    // The window may hold the lock and not listen yet (it is starting): tried again until `wait`.
    for (;;) {
        socket.connectToServer(address());
        if (socket.waitForConnected(left())) {
            break;
        }
        if (left() == 0) {
            return std::nullopt;
        }
        QThread::msleep(std::min(50, left()));
    }
    const QByteArray request =
        page.isEmpty() ? raiseRequest.toByteArray() : raisePage.toByteArray() + page.toUtf8() + '\n';
    socket.write(request);
    if (!socket.waitForBytesWritten(left())) {
        return std::nullopt;
    }
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < maxRequest) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(left())) {
            break;
        }
        reply += socket.read(maxRequest);
    }
    if (!reply.startsWith(raisedReply.toByteArray()) || !reply.endsWith('\n')) {
        return std::nullopt;
    }
    bool number = false;
    const qint64 pid = reply.mid(raisedReply.size()).trimmed().toLongLong(&number);
    return number ? std::optional<qint64>(pid) : std::nullopt;
}

} // namespace quillbox
