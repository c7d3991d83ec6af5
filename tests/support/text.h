#pragma once

#include <QString>

namespace quillbox::test {

// A text of the test's source, which is UTF-8, as a QString: q("/Übersicht/report.txt").
inline QString q(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace quillbox::test
