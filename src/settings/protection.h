#pragma once

#include "core/errors.h"

#include <QByteArray>

namespace quillbox {

// Protection of the device token at rest failed. Messages: "Could not encrypt the device key"
// (protecting) and "Could not read the device key" (unprotecting: foreign, damaged or tampered
// data, or a missing key).
class DpapiException : public Error {
public:
    using Error::Error;
};

// Protects bytes so that only the current user on this machine can read them back. The backend
// is per platform: DPAPI on Windows, an authenticated cipher under a per-user key on Linux.
// Raises DpapiException("Could not encrypt the device key").
QByteArray protectForUser(const QByteArray& data);

// The inverse of protectForUser. Raises DpapiException("Could not read the device key") for data
// that another user or machine protected, and for damaged or forged data.
QByteArray unprotectForUser(const QByteArray& data);

} // namespace quillbox
