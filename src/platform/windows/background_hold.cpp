// The hold mark on Windows: in the user's temporary folder.
#include "platform/background_hold.h"

#include <QDir>

namespace quillbox {

QString BackgroundHold::path() {
    return QDir::toNativeSeparators(QDir::tempPath() + QStringLiteral("/Quillbox/QuillboxAgentService.quit"));
}

} // namespace quillbox
