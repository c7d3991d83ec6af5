/*
 * Flushes Qt's buffer first, because the descriptor flush cannot reach bytes still held there.
 */
#include "settings/file_sync.h"

#include "win32/atomic_replace.h"

namespace quillbox {

bool syncToDisk(QFileDevice& file) {
    return file.flush() && win32::flushDescriptor(file.handle());
}

} // namespace quillbox
