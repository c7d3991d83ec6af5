#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// The Windows Data Protection API for the current user: no machine scope, no prompt, no extra
// entropy. Absent when Windows refuses (for unprotecting: data that another user protected,
// damaged or forged data); the system's reason is not kept.
namespace quillbox::win32 {

std::optional<std::vector<std::byte>> dpapiProtect(std::span<const std::byte> data);
std::optional<std::vector<std::byte>> dpapiUnprotect(std::span<const std::byte> data);

} // namespace quillbox::win32
