#include "platform/user_homes.h"

#include <QDir>

namespace quillbox {

QStringList otherUsersHomes() {
    const QString mine = QDir::toNativeSeparators(QDir::homePath());
    const QString users = QDir::toNativeSeparators(QFileInfo(QDir::homePath()).path());
    QStringList homes;
    const QStringList shared{QStringLiteral("public"), QStringLiteral("default"),
                             QStringLiteral("default user"), QStringLiteral("all users")};
    for (const QString& name : QDir(users).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString home = QDir::toNativeSeparators(QDir(users).filePath(name));
        if (home.compare(mine, Qt::CaseInsensitive) != 0 && !shared.contains(name.toLower())) {
            homes.append(home);
        }
    }
    return homes;
}

bool runsAsSuperUser() {
    return false;
}

} // namespace quillbox
