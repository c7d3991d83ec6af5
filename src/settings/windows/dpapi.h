#pragma once

#include <QByteArray>

namespace quillbox {

// The Windows Data Protection API for the current user (no machine scope, no prompt, no extra
// entropy). Raise DpapiException (settings/protection.h) when Windows refuses.
QByteArray dpapiProtect(const QByteArray& data);
QByteArray dpapiUnprotect(const QByteArray& data);

} // namespace quillbox
