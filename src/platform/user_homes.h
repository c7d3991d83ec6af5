#pragma once

#include <QStringList>

namespace quillbox {

// The home folders of the computer's other users, which this user's shares never reach into: on
// Linux the homes of the user database (accounts without a home of their own, whose home is "/"
// or a system folder, left out), on Windows the profile folders below the Users folder but this
// user's and the shared ones (Public, Default).
QStringList otherUsersHomes();

// Whether the program runs as the system's administrator account (root on Linux); never on
// Windows, where every user has a profile of their own.
bool runsAsSuperUser();

} // namespace quillbox
