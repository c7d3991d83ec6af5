#pragma once

#include <QString>

// What the background program needs to know about the desktop it runs in. The backend is per
// platform.
namespace quillbox {

// Whether there is a desktop to show a tray icon on (Linux: DISPLAY or WAYLAND_DISPLAY is set;
// Windows: always, the program runs in the signed-in user's session).
bool hasDisplay();

// A display that has gone away (a stale DISPLAY after the session ended) must not keep the
// program from running: unless told otherwise, Qt falls back to drawing off screen. Gives whether
// it set QT_QPA_PLATFORM, which programs started from here must not inherit. Nothing to do on
// Windows.
bool preferWorkingPlatform();

// The window program's file name beside the background program ("quillbox", "quillbox.exe").
QString windowProgramName();

} // namespace quillbox
