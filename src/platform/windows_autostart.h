#pragma once

#include "platform/autostart.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quillbox {

// Windows registration of the background program: the per-user Run entry "Quillbox" (started at
// sign-in) and the scheduled task "Quillbox Background" (every minute), both made with the
// system's "reg" and "schtasks" programs. The texts and argument lists are built here on every
// platform; running the programs is built for Windows only.
class WindowsAutostart final : public Autostart {
public:
    static constexpr auto runKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr auto runValueName = "Quillbox";
    static constexpr auto taskName = "Quillbox Background";

    // Runs "reg add" for the Run entry and "schtasks /create" from a task file in the temporary
    // folder (deleted again on every way out). True when both exit with 0.
    QCoro::Task<bool> registerProgram(QString programPath) override;
    // Runs "reg delete" and "schtasks /delete"; their exit codes are ignored.
    QCoro::Task<void> unregisterProgram() override;

    // Arguments of the four program runs; each element is passed as one argument.
    static QStringList regAddArguments(const QString& programPath);
    static QStringList regDeleteArguments();
    static QStringList schtasksCreateArguments(const QString& taskFile);
    static QStringList schtasksDeleteArguments();

    // The task file for a process: "quillbox-task-<process id>.xml" in the given folder.
    static QString taskFilePath(const QString& temporaryFolder, qint64 processId);

    // The scheduled task's definition: runs the program every minute from a start boundary in the
    // past, as the signed-in user with the least privilege, never two at a time, on battery too,
    // without a time limit. One element per line, two spaces per level, "\n" line ends.
    static QString taskXml(const QString& programPath);

    // FF FE, then each UTF-16 code unit low byte first.
    static QByteArray utf16WithBom(const QString& text);

    // "&", "<", ">" and the double quote as entities, in this order; apostrophes stay.
    static QString xmlEscape(const QString& text);
};

} // namespace quillbox
