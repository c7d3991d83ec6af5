#pragma once

#include <QString>
#include <exception>

namespace quillbox {

// The line users see for any failed server call. `serverUrl` names the server in the text.
// An UnauthorizedException is never passed here: every caller deals with it first.
QString describeConnectionError(const std::exception& failure, const QString& serverUrl);
QString describeConnectionError(std::exception_ptr failure, const QString& serverUrl);

} // namespace quillbox
