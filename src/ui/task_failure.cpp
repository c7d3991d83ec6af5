/*
 * Turns a caught exception into display text by rethrowing it, so the pointer must not be null.
 */
#include "ui/task_failure.h"

#include <stdexcept>

namespace quillbox {

QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        if (!text.isEmpty()) {
            return text;
        }
    } catch (...) {
    }
    // Reached for an empty message or a type outside std::exception.
    return QStringLiteral("Something went wrong. Please try again.");
}

} // namespace quillbox
