#include "support/local_proxy.h"

#include <QFile>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace quillbox::test {

namespace {

QString programOf(LocalProxy::Kind kind) {
    const QString name =
        kind == LocalProxy::Kind::http ? QStringLiteral("tinyproxy") : QStringLiteral("microsocks");
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) {
        // Debian puts tinyproxy under sbin, which a user's PATH may leave out.
        found =
            QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    }
    return found;
}

} // namespace

int unusedLoopbackPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

LocalProxy::LocalProxy(Kind kind, QString user, QString password)
    : kind_(kind), user_(std::move(user)), password_(std::move(password)) {}

LocalProxy::~LocalProxy() {
    stop();
}

bool LocalProxy::available(Kind kind) {
    return !programOf(kind).isEmpty();
}

QString LocalProxy::url() const {
    return (kind_ == Kind::http ? QStringLiteral("http://127.0.0.1:")
                                : QStringLiteral("socks5://127.0.0.1:")) +
           QString::number(port_);
}

QString LocalProxy::log() const {
    QString text;
    for (const char* name : {"/proxy.log", "/output.txt"}) {
        QFile file(folder_.path() + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

bool LocalProxy::start() {
    if (!folder_.isValid()) {
        return false;
    }
    port_ = unusedLoopbackPort();
    QStringList arguments;
    if (kind_ == Kind::http) {
        QString config = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nLogFile \"%2/proxy.log\"\n"
                                        "LogLevel Connect\nMaxClients 50\nAllow 127.0.0.1\n")
                             .arg(port_)
                             .arg(folder_.path());
        if (!user_.isEmpty()) {
            config += QStringLiteral("BasicAuth %1 %2\n").arg(user_, password_);
        }
        QFile file(folder_.path() + QStringLiteral("/tinyproxy.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
            return false;
        }
        file.close();
        arguments = {QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()};
    } else {
        arguments = {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(port_)};
        if (!user_.isEmpty()) {
            arguments << QStringLiteral("-u") << user_ << QStringLiteral("-P") << password_;
        }
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(folder_.path() + QStringLiteral("/output.txt"));
    process_.start(programOf(kind_), arguments);
    if (!process_.waitForStarted(10000)) {
        return false;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        if (process_.state() != QProcess::Running) {
            return false;
        }
        QThread::msleep(25);
    }
    return false;
}

void LocalProxy::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

} // namespace quillbox::test
