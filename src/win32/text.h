#pragma once

#include <string>
#include <string_view>

// UTF-16 (Windows' wide strings) to and from UTF-8.
namespace quillbox::win32 {

std::string toUtf8(std::wstring_view text);
std::wstring fromUtf8(std::string_view text);

} // namespace quillbox::win32
