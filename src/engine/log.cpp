#include "engine/log.h"

namespace quillbox {

Q_LOGGING_CATEGORY(engineLog, "quillbox.engine", QtInfoMsg)

} // namespace quillbox
