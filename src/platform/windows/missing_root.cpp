/*
 * Answers false for every path, without looking at the drive.
 */
#include "platform/missing_root.h"

namespace quillbox {

bool driveGoneAbove(const QString&) {
    return false;
}

} // namespace quillbox
