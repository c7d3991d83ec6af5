#pragma once

#include "platform/background_supervisor.h"

#include <QList>
#include <QStringList>

namespace quillbox {

// The drives plugged in right now that may be offered for sharing: removable volumes that can be
// told apart by a serial, whose serial is not among the known ones (the user already decided on
// it), and that are not shared already (no root is the drive, lies on it or contains it). Each
// drive is listed once, in a stable order. Reads the system's current state; never fails (what
// cannot be read counts as no drive).
QList<NewDrive> currentNewDrives(const QStringList& knownSerials, const QStringList& roots);

} // namespace quillbox
