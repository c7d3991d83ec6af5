#pragma once

#include "files/sandbox.h"
#include "trash/trash.h"

#include <memory>

namespace quillbox {

// The trash of the platform the program runs on, over the engine's sandbox, with a FolderTrash
// over the same sandbox for what the desktop's trash does not take: the freedesktop.org home
// trash on Linux (linux/freedesktop_trash.h), the Recycle Bin on Windows
// (windows/windows_recycle_bin.h). The clock stamps the FolderTrash's entries (systemClock() when
// none is given).
std::unique_ptr<Trash> platformTrash(std::shared_ptr<const Sandbox> sandbox,
                                     std::shared_ptr<Clock> clock = nullptr);

} // namespace quillbox
