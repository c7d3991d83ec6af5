#include "files/folder_stack.h"

#include <algorithm>

namespace quillbox::files {

FolderStack::FolderStack(Folder bottom, int maxHeld) : maxHeld_(std::max(maxHeld, 3)) {
    frames_.push_back({QString(), std::move(bottom)});
    held_ = 1;
}

void FolderStack::push(const QString& name) {
    Folder opened = top().folder(name);
    frames_.push_back({name, std::move(opened)});
    ++held_;
    _giveBackBeyond(frames_.size() - 1);
}

void FolderStack::pop() {
    if (frames_.size() <= 1) {
        return;
    }
    if (frames_.back().folder) {
        --held_;
    }
    frames_.pop_back();
    lowestMaybeHeld_ = std::min(lowestMaybeHeld_, frames_.size());
}

const Folder& FolderStack::top() {
    return _at(frames_.size() - 1);
}

const Folder& FolderStack::belowTop() {
    return _at(frames_.size() - 2);
}

const Folder& FolderStack::_at(std::size_t index) {
    if (!frames_[index].folder) {
        std::size_t from = index;
        while (!frames_[from].folder) {
            --from; // the bottom always holds its descriptor
        }
        lowestMaybeHeld_ = std::min(lowestMaybeHeld_, from + 1);
        for (std::size_t i = from + 1; i <= index; ++i) {
            frames_[i].folder.emplace(frames_[i - 1].folder->folder(frames_[i].name));
            ++held_;
            _giveBackBeyond(i); // never more than a few above the limit, however long the way
        }
    }
    return *frames_[index].folder;
}

void FolderStack::_giveBackBeyond(std::size_t keep) {
    // The shallowest go first: a walk goes on below its top and comes back up through the frames
    // just above it.
    while (held_ > maxHeld_ && lowestMaybeHeld_ < keep) {
        Frame& frame = frames_[lowestMaybeHeld_];
        if (frame.folder) {
            frame.folder.reset();
            --held_;
        }
        ++lowestMaybeHeld_;
    }
}

} // namespace quillbox::files
