#pragma once

#include <cstdint>
#include <optional>

namespace quillbox::win32 {

// Whether a connection with these cost flags (NLM_CONNECTION_COST) is metered: a plan with a fixed
// or variable charge, one over its data limit, or roaming. Unrestricted alone is not metered;
// unknown (no flag of either kind) gives nothing.
std::optional<bool> meteredFromCost(std::uint32_t costFlags) noexcept;

// Whether the machine's connection is metered now, as the Network List Manager rates it
// (INetworkCostManager::GetCost for every destination). Absent when it cannot tell: no COM, no
// Network List Manager, a refused call or an unknown cost. Takes COM in the single-threaded
// apartment for the call (balanced); the manager is released on every way out.
std::optional<bool> connectionIsMetered() noexcept;

} // namespace quillbox::win32
