#pragma once
// What the end-to-end benchmarks share to run the server and the agent's programs.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLatin1String>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace quillbox::bench {

// A program of the build folder this benchmark belongs to ("bin/quillbox_cli").
inline QString builtProgram(const QString& relative) {
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absoluteFilePath(relative);
}

// This process's environment with a home of its own under `home`: HOME and every XDG folder in it
// (0700), no session bus (secret store, tray), no display, and no systemd (a systemctl that
// fails), so that the command-line program starts the background program itself and nothing
// touches the real user's files.
inline QProcessEnvironment isolatedHome(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                               "XDG_RUNTIME_DIR"}) {
        const QString path = home + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QLatin1String(folder), path);
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QDir().mkpath(home + QStringLiteral("/nobin"));
    QFile systemctl(home + QStringLiteral("/nobin/systemctl"));
    systemctl.open(QIODevice::WriteOnly);
    systemctl.write("#!/bin/sh\nexit 1\n");
    systemctl.close();
    systemctl.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("PATH"), home + QStringLiteral("/nobin:") + env.value(QStringLiteral("PATH")));
    return env;
}

// Starts pellomar_devserver in `server` on a free loopback port and gives the address it listens
// on; empty when it did not say one within 10 seconds.
inline QString startDevserver(QProcess& server, const QString& program) {
    server.start(program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QString url;
    while (url.isEmpty() && server.waitForReadyRead(10000)) {
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith(QLatin1String("Listening on "))) {
                url = line.mid(13);
            }
        }
    }
    return url;
}

} // namespace quillbox::bench
