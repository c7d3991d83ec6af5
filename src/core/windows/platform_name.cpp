#include "core/platform_info.h"

namespace quillbox {

QString platformName() {
    return QStringLiteral("windows");
}

} // namespace quillbox
