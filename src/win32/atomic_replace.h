#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <system_error>

namespace quillbox::win32 {

// Which step of a replacement failed.
enum class ReplaceStep { create, write, replace };

struct ReplaceFailure {
    ReplaceStep step;
    std::error_code error;
};

// Called before the replacement is tried again; false gives up. `attempt` counts from 1.
using ReplaceRetry = std::function<bool(int attempt)>;

// Waits 20 ms before each of up to 50 more tries (about a second).
bool waitBeforeRetry(int attempt);

// Writes the bytes to `temporary` (created or emptied), flushes them to the disk and moves that
// file over `target` with MoveFileExW (replace existing, write through), so a reader sees the old
// or the new content, never a mix. A reader that holds the target without sharing deletion makes
// the move fail for a moment: it is tried again while `retry` says so. On failure the temporary
// file is deleted and the target is untouched.
std::optional<ReplaceFailure> replaceFile(const std::filesystem::path& target,
                                          const std::filesystem::path& temporary,
                                          std::span<const std::byte> bytes,
                                          const ReplaceRetry& retry = waitBeforeRetry);

// Pushes what was written through a C runtime file descriptor down to the disk.
bool flushDescriptor(int descriptor);

} // namespace quillbox::win32
