/*
 * Pushes a file's data to disk in two stages, Qt's own buffer first and then the system's cache;
 * false if either fails.
 */
#include "core/file_sync.h"

#include <io.h>
#include <windows.h>

namespace quillbox {

bool syncToDisk(QFileDevice& file) {
    if (!file.flush()) {
        return false;
    }
    const int handle = file.handle();
    if (handle < 0) {
        return false;
    }
    const auto native = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    return native != INVALID_HANDLE_VALUE && ::FlushFileBuffers(native) != 0;
}

} // namespace quillbox
