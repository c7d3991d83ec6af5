#pragma once

#include <QLoggingCategory>

namespace quillbox {

// The messages of service/ ("quillbox.service"): info and above by default; QT_LOGGING_RULES turns on the
// rest ("quillbox.service.debug=true"). Never a token, a secret or the content of a file.
Q_DECLARE_LOGGING_CATEGORY(serviceLog)

} // namespace quillbox
