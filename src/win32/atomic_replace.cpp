/*
 * Replaces a file's content by writing a temporary file completely, flushing and closing it, and
 * only then moving it over the target. The move is retried while the target is busy and the
 * callback agrees; each failure is returned with the step it happened in.
 */
#include "win32/atomic_replace.h"

#include "win32/error.h"
#include "win32/unique_handle.h"

#include <io.h>

namespace quillbox::win32 {

namespace {

std::error_code writeAll(HANDLE file, std::span<const std::byte> bytes) {
    const std::byte* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        if (!::WriteFile(file, data, chunk, &written, nullptr)) {
            return lastError();
        }
        // A success that wrote nothing would otherwise repeat this loop forever.
        if (written == 0) {
            return systemError(ERROR_WRITE_FAULT);
        }
        data += written;
        left -= written;
    }
    return {};
}

// Access denied can also be permanent, so callers need a limit on their retries.
bool isBusy(std::error_code error) {
    return error == systemError(ERROR_ACCESS_DENIED) || error == systemError(ERROR_SHARING_VIOLATION) ||
           error == systemError(ERROR_LOCK_VIOLATION);
}

} // namespace

bool waitBeforeRetry(int attempt) {
    // Attempts 1 to 50 sleep and attempt 51 gives up, which allows 51 moves in all.
    if (attempt > 50) {
        return false;
    }
    ::Sleep(20);
    return true;
}

std::optional<ReplaceFailure> replaceFile(const std::filesystem::path& target,
                                          const std::filesystem::path& temporary,
                                          std::span<const std::byte> bytes, const ReplaceRetry& retry) {
    UniqueHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return ReplaceFailure{ReplaceStep::create, lastError()};
    }
    std::error_code error = writeAll(file.get(), bytes);
    // Flushed before the move, so the new name cannot reach the disk ahead of its content.
    if (!error && !::FlushFileBuffers(file.get())) {
        error = lastError();
    }
    // The handle shares nothing, so it must be closed before the move. release() keeps
    // UniqueHandle from closing it again, and an earlier error takes precedence.
    if (!::CloseHandle(file.release()) && !error) {
        error = lastError();
    }
    if (error) {
        ::DeleteFileW(temporary.c_str());
        return ReplaceFailure{ReplaceStep::write, error};
    }
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(temporary.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return std::nullopt;
        }
        error = lastError();
        // An empty callback means a single attempt.
        if (!isBusy(error) || !retry || !retry(attempt)) {
            break;
        }
    }
    ::DeleteFileW(temporary.c_str());
    return ReplaceFailure{ReplaceStep::replace, error};
}

bool flushDescriptor(int descriptor) {
    // Tested first because the C runtime treats a negative descriptor as an invalid parameter.
    if (descriptor < 0) {
        return false;
    }
    const auto native = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    return native != INVALID_HANDLE_VALUE && ::FlushFileBuffers(native) != 0;
}

} // namespace quillbox::win32
