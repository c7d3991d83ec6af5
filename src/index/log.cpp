#include "index/log.h"

namespace quillbox {

Q_LOGGING_CATEGORY(indexLog, "quillbox.index", QtInfoMsg)

} // namespace quillbox
