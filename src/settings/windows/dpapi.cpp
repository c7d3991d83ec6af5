/*
 * Adapts Qt byte arrays to the spans and vectors of the win32 layer and turns a missing result
 * from there into a DpapiException; protectForUser and unprotectForUser forward to the same pair,
 * so they fail alike.
 */
#include "settings/windows/dpapi.h"

#include "settings/protection.h"
#include "win32/dpapi.h"

#include <span>

namespace quillbox {

namespace {

// Borrows the array's memory without copying, so the array must outlive the span.
std::span<const std::byte> bytesOf(const QByteArray& data) {
    return std::as_bytes(std::span<const char>(data.constData(), static_cast<std::size_t>(data.size())));
}

// Copies, so the result stays valid after the vector is gone.
QByteArray fromBytes(const std::vector<std::byte>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

QByteArray dpapiProtect(const QByteArray& data) {
    const auto protectedBytes = win32::dpapiProtect(bytesOf(data));
    if (!protectedBytes) {
        throw DpapiException(QStringLiteral("Could not encrypt the device key"));
    }
    return fromBytes(*protectedBytes);
}

QByteArray dpapiUnprotect(const QByteArray& data) {
    const auto plain = win32::dpapiUnprotect(bytesOf(data));
    if (!plain) {
        throw DpapiException(QStringLiteral("Could not read the device key"));
    }
    return fromBytes(*plain);
}

QByteArray protectForUser(const QByteArray& data) {
    return dpapiProtect(data);
}

QByteArray unprotectForUser(const QByteArray& data) {
    return dpapiUnprotect(data);
}

} // namespace quillbox
