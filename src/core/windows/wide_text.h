#pragma once

#include "core/utf16_text.h"

#include <string_view>

namespace quillbox {

// Windows' wide strings are UTF-16 units, read as textOfUnits reads them: unit for unit, a
// leading U+FEFF or U+FFFE kept as a character of the name.
inline QString textOfUnits(std::wstring_view units) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t holds one UTF-16 unit");
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

} // namespace quillbox
