#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quillbox::test {

// A real proxy on 127.0.0.1, started by the test from the Debian packages: tinyproxy (HTTP, both
// absolute-form requests and CONNECT tunnels, optionally with Basic authentication) or
// microsocks (SOCKS5, optionally with a user name and password). Everything it logs goes to
// log(), which tells what went through it. Stopped (by its own process id) with this object.
class LocalProxy {
public:
    enum class Kind { http, socks5 };

    // With a user, the proxy lets only that user and password through.
    explicit LocalProxy(Kind kind, QString user = {}, QString password = {});
    ~LocalProxy();
    LocalProxy(const LocalProxy&) = delete;
    LocalProxy& operator=(const LocalProxy&) = delete;

    // Whether the program is installed; tests skip without it.
    static bool available(Kind kind);
    // Starts it and waits until it accepts connections; false when it did not come up.
    bool start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "socks5://127.0.0.1:<port>", without credentials.
    QString url() const;
    // What the proxy logged so far.
    QString log() const;

private:
    Kind kind_;
    QString user_;
    QString password_;
    QTemporaryDir folder_;
    QProcess process_;
    int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
int unusedLoopbackPort();

} // namespace quillbox::test
