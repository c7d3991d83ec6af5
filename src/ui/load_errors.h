#pragma once

#include <QString>
#include <optional>

namespace quillbox {

// The web view reports a failed load with the browser engine's network error code (negative)
// or, when the server answered with an error page, the HTTP status (positive).
constexpr int loadCancelledCode = -3;

// The status name of a failed load, one of: Unknown, CertificateCommonNameIsIncorrect,
// CertificateExpired, ClientCertificateContainsErrors, CertificateRevoked, CertificateIsInvalid,
// ServerUnreachable, Timeout, ErrorHTTPInvalidServerResponse, ConnectionAborted, ConnectionReset,
// Disconnected, CannotConnect, HostNameNotResolved, RedirectFailed, UnexpectedError,
// ValidAuthenticationCredentialsRequired, ValidProxyAuthenticationRequired.
QString loadErrorName(int errorCode);

// What the offline view says about a failed load; nothing when the failure is no reason to leave
// the page: a cancelled navigation (refused by the program or stopped by the user), or a page
// that the server answered with an HTTP error status and that the view shows as it came.
std::optional<QString> loadErrorMessage(int errorCode);

// The offline view's text when the view itself cannot be made.
QString browserStartError(const QString& failure);

} // namespace quillbox
