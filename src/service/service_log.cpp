/*
 * Formats one message as a UTF-8 line on standard error and flushes it at once.
 */
#include "service/service_log.h"

#include <cstdio>

namespace quillbox {

void logLine(const QString& line) {
    const QByteArray text = QStringLiteral("quillbox_service: %1\n").arg(line).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace quillbox
