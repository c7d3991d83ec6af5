#pragma once

#include <system_error>

// Windows' own error codes (what GetLastError gives) as std::error_code. message() is the system's
// text in UTF-8; the codes that have a portable meaning compare equal to the matching std::errc
// (ERROR_FILE_EXISTS == std::errc::file_exists), so callers need no Windows header to tell them
// apart.
namespace quillbox::win32 {

const std::error_category& systemCategory();

// The code of the calling thread's last failed call.
std::error_code lastError();

std::error_code systemError(unsigned long code);

} // namespace quillbox::win32
