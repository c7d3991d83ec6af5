/*
 * Gives the settings folder below %APPDATA%, or below the current folder when that variable is not
 * set.
 */
#include "core/settings_files.h"

namespace quillbox {

QString SettingsFiles::defaultDir() {
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = qEnvironmentVariableIsSet("APPDATA") ? appData : QStringLiteral(".");
    return base + QStringLiteral("\\com.quillbox\\quillbox_agent");
}

} // namespace quillbox
