#pragma once

#include <QLoggingCategory>

namespace quillbox {

// The messages of index/ ("quillbox.index"): info and above by default; QT_LOGGING_RULES turns on the
// rest ("quillbox.index.debug=true"). Never a token, a secret or the content of a file.
Q_DECLARE_LOGGING_CATEGORY(indexLog)

} // namespace quillbox
