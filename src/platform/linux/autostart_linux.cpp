/*
 * Builds the text of an autostart entry, a service unit and a timer unit for one program path,
 * writes them below the user's configuration folder and has systemctl act on the timer. Desktop
 * entries and systemd units read quotes, percent signs and dollar signs by different rules, so
 * each format has its own escaping helper. No state is kept between calls: the paths are worked
 * out from the environment each time, so registering and unregistering must see the same
 * XDG_CONFIG_HOME to meet the same files.
 */
#include "platform/linux/autostart_linux.h"

#include "core/errors.h"
#include "platform/external_program.h"
#include "settings/atomic_file.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <unistd.h>

namespace quillbox {

namespace {

// Goes onto one unit line unescaped, so it must hold no line break, and a percent sign would be
// read as a specifier.
const QString description = QStringLiteral(
    "Keeps Quillbox connected in the background. Starts it if it isn't running; otherwise does nothing.");

// The escapes of a desktop entry's string values.
QString desktopString(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Tab, line feed and carriage return pass because desktopString has escapes for them; the other
// characters below 0x20, and 0x7F, have none.
void requireRepresentable(const QString& programPath) {
    for (const QChar c : programPath) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F) {
            throw Error(QStringLiteral("Could not register the background program to start by itself: "
                                       "its path holds control characters: ") +
                        programPath);
        }
    }
}

// systemctl's exit code; a systemctl that cannot be run counts as failed.
QCoro::Task<bool> runSystemctl(QStringList arguments) {
    bool succeeded = false;
    try {
        auto running = runProgram(QLatin1String(LinuxAutostart::systemctl), std::move(arguments));
        // A crash or a run past the time limit comes back as -1, so it counts as failed like any
        // non-zero exit code.
        succeeded = co_await std::move(running) == 0;
    } catch (const ProgramError&) {
        succeeded = false;
    }
    co_return succeeded;
}

// A file that is already gone counts as deleted, so unregistering twice, or after a half-finished
// registration, works.
void removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throw FileSystemError(QStringLiteral("Could not delete the file"), path, errno);
    }
}

// Once the program is gone (its package removed, its folder deleted) the units are skipped
// quietly instead of failing every minute. A path that cannot stand on a unit line goes without.
QString programCondition(const QString& programPath) {
    // The result is a whole line with its line feed, or empty, so both units can insert it without
    // a check of their own.
    const std::optional<QString> path = LinuxAutostart::systemdPath(programPath);
    return path ? QStringLiteral("ConditionPathExists=") + *path + QLatin1Char('\n') : QString();
}

} // namespace

QString LinuxAutostart::configHome() {
    // The XDG rule: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    return configHome.startsWith('/') ? QFile::decodeName(configHome)
                                      : QDir::homePath() + QStringLiteral("/.config");
}

QString LinuxAutostart::desktopEntryPath() {
    return configHome() + QStringLiteral("/autostart/") + QLatin1String(desktopEntryName);
}

QString LinuxAutostart::unitFolder() {
    return configHome() + QStringLiteral("/systemd/user");
}

// Works in two layers. For /a$b the loop yields "/a\$b", and desktopString then doubles the
// backslash to give "/a\\$b"; a single backslash in the path ends up as four.
QString LinuxAutostart::desktopExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        } else if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%'); // a literal percent sign, not a field code
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The quoting rule is applied to the value after its string escapes are undone.
    return desktopString(quoted);
}

QString LinuxAutostart::systemdArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        const char16_t u = c.unicode();
        switch (u) {
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '"':
            quoted += QStringLiteral("\\\"");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        case '\r':
            quoted += QStringLiteral("\\r");
            break;
        case '%':
            quoted += QStringLiteral("%%"); // not a specifier
            break;
        case '$':
            quoted += QStringLiteral("$$"); // not an environment variable
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                // Two hex digits, padded with a zero: 0x07 becomes \x07.
                quoted += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
            } else {
                quoted += c;
            }
        }
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString LinuxAutostart::desktopEntry(const QString& programPath) {
    requireRepresentable(programPath);
    // TryExec holds a bare path and gets the string escapes alone; Exec holds a command line and
    // needs the quoting as well.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillbox\n"
                          "Comment=Keeps Quillbox connected in the background.\n") +
           QStringLiteral("TryExec=") + desktopString(programPath) + QLatin1Char('\n') +
           QStringLiteral("Exec=") + desktopExecArgument(programPath) + QLatin1Char('\n') +
           QStringLiteral("Terminal=false\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

// Adds no quotes, unlike systemdArgument: the value runs to the end of its line, so blanks stand
// as they are. /opt/50% gives /opt/50%%.
std::optional<QString> LinuxAutostart::systemdPath(const QString& path) {
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'))) {
        return std::nullopt;
    }
    QString value = path;
    return value.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// There is no [Install] section because the service is not enabled itself; the timer starts it.
// While it is still running, a further start by the timer does nothing.
QString LinuxAutostart::serviceUnit(const QString& programPath) {
    return QStringLiteral("[Unit]\n"
                          "Description=") +
           description + QLatin1Char('\n') + programCondition(programPath) +
           QStringLiteral("\n"
                          "[Service]\n"
                          "Type=simple\n"
                          "ExecStart=") +
           systemdArgument(programPath) + QLatin1Char('\n');
}

// The [Install] section lets "enable" hook the timer into timers.target, which brings it back in
// later sessions.
QString LinuxAutostart::timerUnit(const QString& programPath) {
    return QStringLiteral("[Unit]\n"
                          "Description=Starts Quillbox in the background every minute\n") +
           programCondition(programPath) +
           QStringLiteral("\n"
                          "[Timer]\n"
                          "OnCalendar=minutely\n"
                          "Unit=") +
           QLatin1String(serviceUnitName) +
           QStringLiteral("\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n");
}

QCoro::Task<bool> LinuxAutostart::registerProgram(QString programPath) {
    const QString folder = unitFolder();
    // desktopEntry checks the path before this first write, so a path it rejects leaves no file
    // behind.
    writeFileAtomic(desktopEntryPath(), desktopEntry(programPath).toUtf8());
    writeFileAtomic(folder + QLatin1Char('/') + QLatin1String(serviceUnitName),
                    serviceUnit(programPath).toUtf8());
    writeFileAtomic(folder + QLatin1Char('/') + QLatin1String(timerUnitName),
                    timerUnit(programPath).toUtf8());

    // The reload makes systemd read the new unit files before the timer is enabled. Enabling is
    // tried even if the reload failed, so a result of false can still leave the timer running.
    auto reloading = runSystemctl({QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    const bool reloaded = co_await std::move(reloading);
    auto enabling = runSystemctl({QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"),
                                  QLatin1String(timerUnitName)});
    const bool enabled = co_await std::move(enabling);
    co_return reloaded&& enabled;
}

QCoro::Task<void> LinuxAutostart::unregisterProgram() {
    // Runs while the unit file is still there, so that systemctl can find the timer, stop it and
    // remove its link. A service that is already running is not stopped by this.
    auto disabling = runSystemctl({QStringLiteral("--user"), QStringLiteral("disable"),
                                   QStringLiteral("--now"), QLatin1String(timerUnitName)});
    co_await std::move(disabling);

    const QString folder = unitFolder();
    // A failed deletion raises at once, leaving the later files in place and skipping the reload;
    // a repeated call picks up from there.
    removeFile(desktopEntryPath());
    removeFile(folder + QLatin1Char('/') + QLatin1String(timerUnitName));
    removeFile(folder + QLatin1Char('/') + QLatin1String(serviceUnitName));

    auto reloading = runSystemctl({QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    co_await std::move(reloading);
}

std::unique_ptr<Autostart> platformAutostart() {
    return std::make_unique<LinuxAutostart>();
}

} // namespace quillbox
