#pragma once

#include "files/write_faults.h"

#include <QString>
#include <cstdint>

namespace quillbox {

// The one message for a file that could not be written for a lasting fault, naming the file as
// the user knows it: "Not enough space on the disk for holiday.mp4 (needs 16 MB, 3.9 MB free)".
QString writeFaultText(files::WriteFault fault, const QString& name, std::int64_t neededBytes,
                       std::int64_t freeBytes);

// A size as people read it: "512 bytes", "3.9 MB", "16 MB", "1.2 GB" (units of 1024, one decimal
// below ten).
QString diskSizeText(std::int64_t bytes);

} // namespace quillbox
