#pragma once

#include <QFileDevice>

namespace quillbox {

// Pushes what was written to an open file down to the disk (Qt's buffer first, then the system's),
// so that a rename that follows never exposes a file whose contents are still in flight.
// False when the file or the system refuses. The backend is per platform.
bool syncToDisk(QFileDevice& file);

} // namespace quillbox
