#pragma once

#include <QString>

namespace quillbox {

// One line on standard error, prefixed with the program's name. Never given a secret.
void logLine(const QString& line);

} // namespace quillbox
