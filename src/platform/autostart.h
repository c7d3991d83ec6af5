#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace quillbox {

// The operating system's side of starting the background program by itself: once when the user
// signs in, and every minute after that (a second instance ends at once, so this only restarts a
// program that is not running). Linux: an XDG autostart entry and a systemd user timer; Windows:
// a Run entry and a scheduled task.
class Autostart {
public:
    virtual ~Autostart() = default;

    // Registers the program at the given path, replacing an earlier registration. True when every
    // step succeeded; false when a step failed, so that the caller tries again later. Raises when
    // a step cannot be carried out at all (a file that cannot be written, a helper program that
    // the platform always has and that cannot be run).
    virtual QCoro::Task<bool> registerProgram(QString programPath) = 0;

    // Removes the registration; steps that find nothing to remove are no failure. A program that
    // the registration started keeps running.
    virtual QCoro::Task<void> unregisterProgram() = 0;
};

// The backend of the platform this program was built for.
std::unique_ptr<Autostart> platformAutostart();

} // namespace quillbox
