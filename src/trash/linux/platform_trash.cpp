#include "trash/platform_trash.h"

#include "trash/linux/freedesktop_trash.h"

namespace quillbox {

std::unique_ptr<Trash> platformTrash(std::shared_ptr<const Sandbox> sandbox, std::shared_ptr<Clock> clock) {
    FolderTrash fallback(sandbox, std::move(clock));
    return std::make_unique<FreedesktopTrash>(std::move(sandbox), std::move(fallback));
}

} // namespace quillbox
