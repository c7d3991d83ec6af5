#pragma once

#include "files/file_system.h"

#include <QString>
#include <cstddef>
#include <deque>
#include <optional>

// The path of a walk through a folder tree of any depth, without recursion and with a bounded number
// of open descriptors: each folder is opened by name from the one above it (never following a link),
// and only the deepest `maxHeld` keep their descriptors. A folder whose descriptor was given back is
// opened again by name from the nearest one above it that still holds one, so going back up a chain
// of any depth costs a few opens per folder, however deep it is.
namespace quillbox::files {

class FolderStack {
public:
    static constexpr int defaultMaxHeld = 128;

    // The walk starts at `bottom`, which keeps its descriptor throughout.
    explicit FolderStack(Folder bottom, int maxHeld = defaultMaxHeld);
    FolderStack(const FolderStack&) = delete;
    FolderStack& operator=(const FolderStack&) = delete;

    // Opens the subfolder `name` of the top folder as the new top. Fails with FileSystemError
    // (a link or anything else but a folder is refused); the stack is unchanged then.
    void push(const QString& name);
    // Leaves the top folder; the bottom one is never left.
    void pop();

    // How many folders are on the stack, the bottom one included.
    std::size_t size() const noexcept { return frames_.size(); }
    // The top folder, opened again when its descriptor was given back. The reference holds until the
    // next push or pop. Fails with FileSystemError when it cannot be opened again.
    const Folder& top();
    // The folder below the top (size() must be at least 2), by the same rules.
    const Folder& belowTop();
    // The top folder's name in the one below it (empty for the bottom one).
    const QString& topName() const { return frames_.back().name; }
    // The descriptors held now (for tests).
    int held() const noexcept { return held_; }

private:
    struct Frame {
        QString name;
        std::optional<Folder> folder;
    };
    const Folder& _at(std::size_t index);
    void _giveBackBeyond(std::size_t keep);

    std::deque<Frame> frames_;
    int maxHeld_;
    int held_ = 0;
    // No frame between the bottom and this one holds a descriptor.
    std::size_t lowestMaybeHeld_ = 1;
};

} // namespace quillbox::files
