#include "settings/settings_files.h"

#include "settings/linux/user_protection.h"
#include "settings/named_mutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillbox {

QString SettingsFiles::defaultDir() {
    // The XDG rule: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString base = configHome.startsWith('/') ? QFile::decodeName(configHome)
                                                    : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/com.quillbox/quillbox_agent");
}

QStringList SettingsFiles::ownFolders() {
    return {QFileInfo(defaultDir()).path(), QFileInfo(ProtectionScope::current().userKeyFile).path(),
            NamedMutex::folder()};
}

} // namespace quillbox
