/*
 * Builds the texts that failures carry and turns a caught failure back into text for the user. The
 * exception_ptr form rethrows to reach the object, then hands it to the reference form.
 */
#include "core/errors.h"

#include <cstring>

namespace quillbox {

// message_ is declared before utf8_, so it is filled first and utf8_ can be built from it after
// the move.
Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

FileSystemError::FileSystemError(const QString& action, const QString& path, int errnoValue)
    : Error(action + QStringLiteral(": ") + path + QStringLiteral(": ") +
            QString::fromLocal8Bit(std::strerror(errnoValue))),
      errno_(errnoValue) {}

FileSystemError::FileSystemError(const QString& action, const QString& path, const QString& systemMessage)
    : Error(action + QStringLiteral(": ") + path + QStringLiteral(": ") + systemMessage) {}

QString describeFailure(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const Error*>(&failure)) {
        return own->message();
    }
    return QString::fromUtf8(failure.what());
}

QString describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return describeFailure(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace quillbox
