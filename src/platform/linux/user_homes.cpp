#include "platform/user_homes.h"

#include "files/path_rules.h"

#include <QFile>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace quillbox {

QStringList otherUsersHomes() {
    // getpwent walks one list per process: one walk at a time.
    static std::mutex walking;
    const std::lock_guard lock(walking);
    const uid_t me = ::getuid();
    QStringList homes;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (entry->pw_uid == me || entry->pw_dir == nullptr) {
            continue;
        }
        const QString home = posixPathRules().normalize(QFile::decodeName(entry->pw_dir));
        // Service accounts live in "/", /nonexistent or a system folder: those are judged as such.
        if (home == QLatin1String("/") || !home.startsWith(QLatin1Char('/')) || isPosixSystemPath(home) ||
            home == QLatin1String("/nonexistent")) {
            continue;
        }
        if (!homes.contains(home)) {
            homes.append(home);
        }
    }
    ::endpwent();
    return homes;
}

bool runsAsSuperUser() {
    return ::geteuid() == 0;
}

} // namespace quillbox
