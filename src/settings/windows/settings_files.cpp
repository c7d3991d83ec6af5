#include "settings/settings_files.h"

namespace quillbox {

QString SettingsFiles::defaultDir() {
    // The current folder when APPDATA is unset or empty: an empty one must not make the path
    // start at the root of the current drive.
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = appData.isEmpty() ? QStringLiteral(".") : appData;
    return base + QStringLiteral("\\com.quillbox\\quillbox_agent");
}

QStringList SettingsFiles::ownFolders() {
    const QString dir = defaultDir();
    return {dir.left(dir.lastIndexOf(QLatin1Char('\\')))};
}

} // namespace quillbox
