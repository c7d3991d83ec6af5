#pragma once

#include "platform/autostart.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {

// Linux registration of the background program: an XDG autostart entry, which the desktop runs at
// sign-in, and a systemd user timer that starts the program's user service every minute (a second
// instance of the program ends at once). Files are replaced atomically; "systemctl --user" is run
// with an argument list, never through a shell. A missing or failing systemctl makes the
// registration count as failed, so that it is tried again later.
class LinuxAutostart final : public Autostart {
public:
    static constexpr auto desktopEntryName = "quillbox_service.desktop";
    static constexpr auto serviceUnitName = "quillbox-background.service";
    static constexpr auto timerUnitName = "quillbox-background.timer";
    static constexpr auto systemctl = "systemctl";

    // Writes the autostart entry and both units, then runs "systemctl --user daemon-reload" and
    // "systemctl --user enable --now quillbox-background.timer". True when both exit with 0.
    // Raises FileSystemError when a file cannot be written.
    QCoro::Task<bool> registerProgram(QString programPath) override;
    // Runs "systemctl --user disable --now quillbox-background.timer", deletes the entry and the
    // units, and runs "systemctl --user daemon-reload"; systemctl's failures are ignored. Raises
    // FileSystemError when a file exists and cannot be deleted.
    QCoro::Task<void> unregisterProgram() override;

    // $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config.
    static QString configHome();
    // <config home>/autostart/quillbox_service.desktop
    static QString desktopEntryPath();
    // <config home>/systemd/user
    static QString unitFolder();

    // File contents. Raise Error for a program path that holds control characters other than
    // tab, line feed and carriage return (a desktop entry cannot carry them).
    static QString desktopEntry(const QString& programPath);
    // Both units start only while the program exists (ConditionPathExists).
    static QString serviceUnit(const QString& programPath);
    static QString timerUnit(const QString& programPath);

    // One argument of a desktop entry's Exec key: quoted, with the characters that are special
    // inside quotes escaped, "%" doubled, and the string-value escapes applied on top.
    static QString desktopExecArgument(const QString& argument);
    // One argument of a systemd unit's Exec line: quoted, C escapes, "%%" and "$$".
    static QString systemdArgument(const QString& argument);
    // A path as the value of a unit's path setting ("%" doubled), or nothing for a path with a
    // line break, which such a setting cannot hold.
    static std::optional<QString> systemdPath(const QString& path);
};

} // namespace quillbox
