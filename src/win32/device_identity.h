#pragma once

#include <optional>
#include <string>
#include <string_view>

// What Windows says about this machine: registry texts and the computer name.
namespace quillbox::win32 {

enum class RegistryRoot { localMachine, currentUser };

// A text value (REG_SZ) of a registry key: absent when the key cannot be opened for reading, an
// empty text when the value is missing or not a text. Trailing zero characters are dropped.
std::optional<std::wstring> readRegistryText(RegistryRoot root, std::wstring_view key,
                                             std::wstring_view value);

// HKLM\SOFTWARE\Microsoft\SQMClient, value MachineId, read as readRegistryText reads it.
std::optional<std::wstring> machineIdentifier();

// GetComputerNameW; absent when Windows cannot report it.
std::optional<std::wstring> computerName();

} // namespace quillbox::win32
