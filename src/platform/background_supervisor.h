#pragma once

#include "core/agent_model.h"
#include "core/transfer_board.h"
#include "platform/autostart.h"
#include "settings/keys.h"
#include "settings/settings_files.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace quillbox {

// A plugged-in drive that the background program offers for sharing.
struct NewDrive {
    QString root;   // the folder to share
    QString serial; // the volume's serial (Linux: the file-system UUID)
    QString name;   // a display name (Linux: the volume label)

    bool operator==(const NewDrive&) const = default;
};

// What the background program last wrote to its status file.
struct ServiceSnapshot {
    AgentStatus status;
    QList<NewDrive> newDrives; // in the file's order
    // When an index report last reached the server, in UTC; absent before the first one.
    std::optional<QDateTime> indexSentAt;
    // The transfers under way and the last ones that ended (TransferBoard's order).
    QList<TransferRecord> transfers;

    // The status record's six keys, then "newDrives" (always an array) with the members "root",
    // "serial" and "name" in this order, then "indexSentAt" (an ISO 8601 UTC time) when known,
    // then "transfers" (TransferRecord objects) when there are any.
    Json toJson() const;
    // The status record (tolerant as AgentStatus::fromJson is) and "newDrives": missing or null
    // means none; otherwise an array of objects whose three members are all strings.
    // "indexSentAt" that is not a valid time counts as missing; a "transfers" entry that is not
    // a transfer record is left out (the list is only shown). Keys it does not know are
    // ignored. Anything else raises TypeError.
    static ServiceSnapshot fromJson(const Json& object);

    bool operator==(const ServiceSnapshot&) const = default;
};

// The file name of the background program on this platform ("quillbox_service", on Windows
// "quillbox_service.exe").
QString serviceProgramName();

// The window program's side of the background program: whether it is installed beside the window
// program, its registration to start by itself (with the installed marker in the settings), its
// start when it does not run, and its status file. The command-line program uses it the same way.
class BackgroundSupervisor {
public:
    // The settings key of the installed marker: the app version, "|" and the background program's
    // path, for which the registration was last made.
    static constexpr auto markerKey = keys::serviceInstalled.name;

    // The folder of this program's executable, links resolved.
    static QString programFolder();
    // The background program's path: serviceProgramName() in the given folder, in the platform's
    // native form.
    static QString serviceExe(const QString& folder = programFolder());
    // Whether the background program's file stands in the given folder.
    static bool available(const QString& folder = programFolder());

    explicit BackgroundSupervisor(SettingsFiles settings,
                                  QString serviceExe = BackgroundSupervisor::serviceExe(),
                                  std::shared_ptr<Autostart> autostart = platformAutostart());

    // "<app version>|<background program path>".
    QString installedMarker() const;

    // Registers the background program to start by itself, unless the settings already hold the
    // marker for this version and path. The marker is written only when the whole registration
    // succeeded, so a failed one is tried again by the next install. Failures to run a step or to
    // read or write the settings propagate.
    QCoro::Task<void> install();

    // Removes the registration, then the marker. A running background program keeps running.
    QCoro::Task<void> uninstall();

    // Starts the background program unless it runs (its lock is held): no arguments, its own folder
    // as working folder, this program's environment, no shell, detached; nothing is kept of it, no
    // stream is connected and nothing waits for it. Raises FileSystemError when it cannot start.
    QCoro::Task<void> ensureRunning();

    // The background program's status file; absent when the file is missing, unreadable, not JSON
    // or not of the expected form anywhere (the whole snapshot is dropped, never a part of it).
    std::optional<ServiceSnapshot> readStatus() const;

private:
    SettingsFiles settings_;
    QString serviceExe_;
    std::shared_ptr<Autostart> autostart_;
};

} // namespace quillbox
