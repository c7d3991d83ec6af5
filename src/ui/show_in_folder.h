#pragma once

#include <QString>

namespace quillbox {

// Shows a file in the desktop's file manager, selected in its folder where the file manager can
// do that (Linux: org.freedesktop.FileManager1 over D-Bus), otherwise by opening its folder.
void showInFolder(const QString& path);

} // namespace quillbox
