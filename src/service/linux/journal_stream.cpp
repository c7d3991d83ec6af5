#include "service/service_log.h"

#include <QByteArray>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbox {

bool stderrIsJournal() {
    // "<device>:<inode>" of the stream systemd connected; standard error may have been redirected
    // since, so it counts only while it is that very stream.
    const QByteArray named = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = named.indexOf(':');
    if (colon <= 0) {
        return false;
    }
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = named.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = named.mid(colon + 1).toULongLong(&inodeOk);
    struct stat info {};
    return deviceOk && inodeOk && ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device &&
           info.st_ino == inode;
}

} // namespace quillbox
