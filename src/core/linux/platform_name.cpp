#include "core/platform_info.h"

namespace quillbox {

QString platformName() { return QStringLiteral("linux"); }

} // namespace quillbox
