/*
 * Runs a dbus-daemon whose configuration, socket and service files lie together in one temporary
 * folder. The constructor makes the services folder, activatable() puts service files into it, and
 * start() writes a configuration pointing at both and launches the daemon. address() is built from
 * the same socket path, so it can be read early but leads to a bus only once start() has returned
 * true.
 */
#include "support/private_bus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <sys/prctl.h>

namespace quillbox::test {

PrivateBus::PrivateBus() {
    QDir().mkpath(folder_.filePath(QStringLiteral("services")));
}

// With --nofork the child process is the bus itself, so killing it ends the bus; waiting for it
// lets the process go before its folder is removed.
PrivateBus::~PrivateBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

bool PrivateBus::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

void PrivateBus::activatable(const QString& name, const QString& exec) {
    QFile service(folder_.filePath(QStringLiteral("services/") + name + QStringLiteral(".service")));
    if (service.open(QIODevice::WriteOnly)) {
        service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, exec).toUtf8());
    }
}

bool PrivateBus::start() {
    QFile config(folder_.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        return false;
    }
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                       "<auth>EXTERNAL</auth><servicedir>%2</servicedir>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                       "</policy></busconfig>\n")
            .arg(folder_.filePath(QStringLiteral("bus")), folder_.filePath(QStringLiteral("services")))
            .toUtf8());
    config.close();
    // Quiet but for its address, which it prints once it accepts connections; gone with the test
    // even when the test is killed.
    daemon_.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child between fork and exec, and the setting survives the exec. The signal comes
    // when the thread that started the daemon ends, so start() belongs on a thread that outlives
    // the bus.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    daemon_.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--config-file=") + config.fileName()});
    if (!daemon_.waitForStarted()) {
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Waits for a whole line, as output can arrive in pieces; the slices of 100 ms let the loop
    // check its limit of 10 s.
    while (!daemon_.canReadLine() && waited.elapsed() < 10000) {
        daemon_.waitForReadyRead(100);
    }
    return daemon_.canReadLine() && QFileInfo::exists(folder_.filePath(QStringLiteral("bus")));
}

QString PrivateBus::address() const {
    return QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("bus"));
}

} // namespace quillbox::test
