#include "service/log.h"

namespace quillbox {

Q_LOGGING_CATEGORY(serviceLog, "quillbox.service", QtInfoMsg)

} // namespace quillbox
