#pragma once

#include "platform/background_supervisor.h"
#include "settings/settings_files.h"

namespace quillbox {

// "Share it" or "Not now" on the notification of a new drive, as the window's offer does it: the
// drive is known from now on (never offered again), and shared when chosen so. Raises when the
// settings cannot be written or the drive's folder cannot be shared.
void decideOfferedDrive(const SettingsFiles& settings, const NewDrive& drive, bool share);

} // namespace quillbox
