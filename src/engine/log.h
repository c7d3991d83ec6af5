#pragma once

#include <QLoggingCategory>

namespace quillbox {

// The messages of engine/ ("quillbox.engine"): info and above by default; QT_LOGGING_RULES turns on the
// rest ("quillbox.engine.debug=true"). Never a token, a secret or the content of a file.
Q_DECLARE_LOGGING_CATEGORY(engineLog)

} // namespace quillbox
