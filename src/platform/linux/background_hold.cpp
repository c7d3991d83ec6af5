// The hold mark on Linux: in $XDG_RUNTIME_DIR/quillbox (beside the programs' locks), which the
// system removes when the user's last session ends; /tmp/quillbox-<uid> without a runtime folder.
#include "platform/background_hold.h"
#include "settings/named_mutex.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbox {

QString BackgroundHold::path() {
    const QByteArray folder = QFile::encodeName(NamedMutex::folder());
    // A folder of someone else (or a link planted in /tmp) is never written into.
    struct stat info {};
    if (::lstat(folder.constData(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())) {
        return {};
    }
    return QFile::decodeName(folder) + QStringLiteral("/QuillboxAgentService.quit");
}

} // namespace quillbox
