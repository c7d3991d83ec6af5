/*
 * Makes the Windows path rules the native ones.
 */
#include "files/path_rules.h"

namespace quillbox {

const PathRules& nativePathRules() {
    return windowsPathRules();
}

} // namespace quillbox
