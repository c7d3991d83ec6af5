#include "win32/error.h"

#include "win32/text.h"

#include <windows.h>

#include <string>

namespace quillbox::win32 {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers do not define.
constexpr DWORD diskQuotaExceeded = 1295;

class SystemCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int code) const override {
        wchar_t* text = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
        // buffer argument, hence the cast; LocalFree has to release it. IGNORE_INSERTS leaves
        // placeholders such as %1 in the text, as there are no arguments to fill them.
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
        if (text != nullptr) {
            ::LocalFree(text);
        }
        // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes
        // "Access is denied".
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                    message.back() == L' ' || message.back() == L'.')) {
            message.pop_back();
        }
        return message.empty() ? "Error " + std::to_string(static_cast<unsigned long>(code))
                               : toUtf8(message);
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::errc::no_such_file_or_directory;
        case ERROR_ACCESS_DENIED:
            return std::errc::permission_denied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return std::errc::file_exists;
        case ERROR_NOT_SAME_DEVICE:
            return std::errc::cross_device_link;
        case ERROR_INVALID_PARAMETER:
            return std::errc::invalid_argument;
        case ERROR_DIR_NOT_EMPTY:
            return std::errc::directory_not_empty;
        case ERROR_DIRECTORY:
            return std::errc::not_a_directory;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::errc::device_or_resource_busy;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case diskQuotaExceeded:
            return std::errc::no_space_on_device;
        case ERROR_WRITE_PROTECT:
            return std::errc::read_only_file_system;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::errc::not_enough_memory;
        case ERROR_FILENAME_EXCED_RANGE:
            return std::errc::filename_too_long;
        case ERROR_NOT_SUPPORTED:
            return std::errc::not_supported;
        default:
            return {code, *this};
        }
    }
};

} // namespace

const std::error_category& systemCategory() {
    // Categories compare by address, so there must be just this one object.
    static const SystemCategory category;
    return category;
}

std::error_code lastError() {
    // Another system call in between may overwrite the code, so ask right after the failure.
    return systemError(::GetLastError());
}

std::error_code systemError(unsigned long code) {
    return {static_cast<int>(code), systemCategory()};
}

} // namespace quillbox::win32
