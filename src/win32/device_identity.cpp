/*
 * Reads machine facts from the registry and the system, returning plain strings and closing the
 * key before it returns.
 */
#include "win32/device_identity.h"

#include <windows.h>

namespace quillbox::win32 {

std::optional<std::wstring> readRegistryText(RegistryRoot root, std::wstring_view key,
                                             std::wstring_view value) {
    // A string_view need not end in a zero, which the registry functions require.
    const std::wstring keyName(key);
    const std::wstring valueName(value);
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(root == RegistryRoot::localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                        keyName.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text;
    DWORD type = 0;
    DWORD size = 0;
    // This first query fetches only the type and the size in bytes.
    if (::RegQueryValueExW(handle, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        // The extra character also covers an odd size: 5 bytes give 3 characters, room for 6
        // bytes. If the value outgrows the buffer before the second query, that query fails and
        // the text stays empty.
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = size;
        if (::RegQueryValueExW(handle, valueName.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer.data()), &got) == ERROR_SUCCESS &&
            type == REG_SZ) {
            buffer.resize(got / sizeof(wchar_t));
            // Registry texts may be stored with or without a terminating zero.
            while (!buffer.empty() && buffer.back() == L'\0') {
                buffer.pop_back();
            }
            text = std::move(buffer);
        }
    }
    ::RegCloseKey(handle);
    return text;
}

std::optional<std::wstring> machineIdentifier() {
    return readRegistryText(RegistryRoot::localMachine, L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId");
}

std::optional<std::wstring> computerName() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the capacity with the terminator and comes back as the length without it.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buffer, &size)) {
        return std::nullopt;
    }
    return std::wstring(buffer, size);
}

} // namespace quillbox::win32
