#include "trash/platform_trash.h"

#include "trash/windows/windows_recycle_bin.h"

namespace quillbox {

std::unique_ptr<Trash> platformTrash(std::shared_ptr<const Sandbox> sandbox, std::shared_ptr<Clock> clock) {
    FolderTrash fallback(sandbox, std::move(clock));
    return std::make_unique<WindowsRecycleBin>(std::move(sandbox), std::move(fallback));
}

} // namespace quillbox
