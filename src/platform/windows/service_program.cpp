/*
 * Supplies the background program's bare file name, without a folder.
 */
#include "platform/background_supervisor.h"

namespace quillbox {

QString serviceProgramName() {
    return QStringLiteral("quillbox_service.exe");
}

} // namespace quillbox
