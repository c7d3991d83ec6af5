#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quillbox {

// The machine's identifier as systemd keeps it (/etc/machine-id), without surrounding white
// space. Absent when the file cannot be read; an empty file gives an empty text.
std::optional<QByteArray> readMachineId(const QString& path = QStringLiteral("/etc/machine-id"));

} // namespace quillbox
