/*
 * Turns the error code of a failed page load into the text that the offline view shows. The
 * message function first drops the codes that are no reason to leave the page, then puts the name
 * found for the code into a sentence. Names come from a table of exact codes, then from a range
 * for certificate errors, then from a catch-all, so each code gets some name. A browser that fails
 * to start has no code, and its text is built from the failure given.
 */
#include "ui/load_errors.h"

#include <map>

namespace quillbox {

QString loadErrorName(int errorCode) {
    // The browser engine's network error codes, grouped under the names the offline view shows.
    static const std::map<int, const char*> names = {
        {-2, "UnexpectedError"},                          // FAILED
        {-9, "UnexpectedError"},                          // UNEXPECTED
        {-7, "Timeout"},                                  // TIMED_OUT
        {-118, "Timeout"},                                // CONNECTION_TIMED_OUT
        {-100, "ConnectionReset"},                        // CONNECTION_CLOSED
        {-101, "ConnectionReset"},                        // CONNECTION_RESET
        {-103, "ConnectionAborted"},                      // CONNECTION_ABORTED
        {-102, "CannotConnect"},                          // CONNECTION_REFUSED
        {-104, "CannotConnect"},                          // CONNECTION_FAILED
        {-107, "CannotConnect"},                          // SSL_PROTOCOL_ERROR
        {-106, "Disconnected"},                           // INTERNET_DISCONNECTED
        {-21, "Disconnected"},                            // NETWORK_CHANGED
        {-105, "HostNameNotResolved"},                    // NAME_NOT_RESOLVED
        {-137, "HostNameNotResolved"},                    // NAME_RESOLUTION_FAILED
        {-109, "ServerUnreachable"},                      // ADDRESS_UNREACHABLE
        {-108, "ServerUnreachable"},                      // ADDRESS_INVALID
        {-110, "ClientCertificateContainsErrors"},        // SSL_CLIENT_AUTH_CERT_NEEDED
        {-117, "ClientCertificateContainsErrors"},        // BAD_SSL_CLIENT_AUTH_CERT
        {-115, "ValidProxyAuthenticationRequired"},       // PROXY_AUTH_UNSUPPORTED
        {-127, "ValidProxyAuthenticationRequired"},       // PROXY_AUTH_REQUESTED
        {-323, "ValidProxyAuthenticationRequired"},       // UNEXPECTED_PROXY_AUTH
        {-338, "ValidAuthenticationCredentialsRequired"}, // INVALID_AUTH_CREDENTIALS
        {-200, "CertificateCommonNameIsIncorrect"},       // CERT_COMMON_NAME_INVALID
        {-201, "CertificateExpired"},                     // CERT_DATE_INVALID
        {-206, "CertificateRevoked"},                     // CERT_REVOKED
        {-303, "RedirectFailed"},                         // INVALID_REDIRECT
        {-310, "RedirectFailed"},                         // TOO_MANY_REDIRECTS
        {-311, "RedirectFailed"},                         // UNSAFE_REDIRECT
        {-320, "ErrorHTTPInvalidServerResponse"},         // INVALID_RESPONSE
        {-324, "ErrorHTTPInvalidServerResponse"},         // EMPTY_RESPONSE
        {-325, "ErrorHTTPInvalidServerResponse"},         // RESPONSE_HEADERS_TOO_BIG
        {-354, "ErrorHTTPInvalidServerResponse"},         // CONTENT_LENGTH_MISMATCH
        {-370, "ErrorHTTPInvalidServerResponse"},         // INVALID_HTTP_RESPONSE
    };
    // The exact codes must be tried before the range below, because some lie inside it: -201 gives
    // CertificateExpired here, while -202 is not in the table and falls through to
    // CertificateIsInvalid.
    if (const auto found = names.find(errorCode); found != names.end()) {
        return QString::fromLatin1(found->second);
    }
    // The rest of the certificate range (authority, weak key, transparency, ...).
    if (errorCode <= -200 && errorCode > -300) {
        // The range runs from -200 down to -299; -300 is already outside it and ends as Unknown.
        return QStringLiteral("CertificateIsInvalid");
    }
    // Positive codes and zero would end here too, but loadErrorMessage returns before asking for
    // their name.
    return QStringLiteral("Unknown");
}

std::optional<QString> loadErrorMessage(int errorCode) {
    // Without this test a cancelled load (-3) would be reported as Unknown, and so would an HTTP
    // status such as 404. Zero counts as no failure as well.
    if (errorCode == loadCancelledCode || errorCode >= 0) {
        return std::nullopt;
    }
    // For example, -105 gives "The page could not be loaded (HostNameNotResolved)."
    return QStringLiteral("The page could not be loaded (") + loadErrorName(errorCode) + QStringLiteral(").");
}

QString browserStartError(const QString& failure) {
    return QStringLiteral("The built-in browser could not start: ") + failure;
}

} // namespace quillbox
