#pragma once

#include <QString>

namespace quillbox {

// A folder of this program's in the user's local application data: %LOCALAPPDATA%, else
// %APPDATA%, else the temporary folder; then `subfolder`, with native separators.
QString localAppDataFolder(const QString& subfolder);

} // namespace quillbox
