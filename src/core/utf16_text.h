#pragma once

#include <QString>
#include <string_view>

namespace quillbox {

// UTF-16 units as a QString, unit for unit. QString::fromStdU16String and fromStdWString take a
// leading U+FEFF or U+FFFE for a byte order mark (dropping it, or swapping the bytes of all that
// follows), but a file name may well begin with either.
inline QString textOfUnits(std::u16string_view units) {
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

} // namespace quillbox
