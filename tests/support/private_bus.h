#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quillbox::test {

// A D-Bus session bus of the test's own (dbus-daemon on a socket in a temporary folder), so that
// tests can offer and call desktop services without the real session's. Services named in
// activatable() start by bus activation.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Whether dbus-daemon is installed; tests skip without it.
    static bool available();

    // Adds an activatable service (a .service file) before start().
    void activatable(const QString& name, const QString& exec);
    // Starts the daemon and waits for its socket; false when it did not come up.
    bool start();
    // "unix:path=…"
    QString address() const;

private:
    QTemporaryDir folder_;
    QProcess daemon_;
};

} // namespace quillbox::test
