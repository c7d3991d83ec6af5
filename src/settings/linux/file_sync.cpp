/*
 * Empties Qt's buffer before fsync, which covers only data the system already has.
 */
#include "settings/file_sync.h"

#include <unistd.h>

namespace quillbox {

bool syncToDisk(QFileDevice& file) {
    if (!file.flush()) {
        return false;
    }
    const int handle = file.handle();
    return handle >= 0 && ::fsync(handle) == 0;
}

} // namespace quillbox
