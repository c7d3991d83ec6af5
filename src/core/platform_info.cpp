/*
 * Hands out the version set in the build configuration as a QString.
 */
#include "core/platform_info.h"

#include "core/build_config.h"

namespace quillbox {

QString agentVersion() { return QString::fromLatin1(build::agentVersion); }

} // namespace quillbox
