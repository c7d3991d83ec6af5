/*
 * Checks the conversion of premultiplied BGRA pixels to RGB rows on a white background.
 */
#include "preview/shell_thumbnail.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (const int v : values) {
        b.append(char(v));
    }
    return b;
}

TEST(BgraToRgb, LaysPremultipliedPixelsOverWhite) {
    struct Case {
        const char* name;
        QByteArray bgra;
        QByteArray rgb;
    };
    // For the half-covered pixel, alpha 128 lets 255 - 128 = 127 of white through, so red 64
    // becomes 191, green 40 becomes 167 and blue 0 becomes 127. With alpha 127, blue 200 + 128
    // exceeds 255 and is clipped.
    const Case cases[] = {
        {"no alpha anywhere: colours kept", bytes({10, 20, 30, 0, 200, 100, 0, 0}),
         bytes({30, 20, 10, 0, 100, 200})},
        {"opaque pixel kept, transparent black becomes white", bytes({10, 20, 30, 255, 0, 0, 0, 0}),
         bytes({30, 20, 10, 255, 255, 255})},
        {"half covered: colour plus the white that shows", bytes({0, 40, 64, 128}), bytes({191, 167, 127})},
        {"sum above 255 is clipped", bytes({200, 255, 130, 127}), bytes({255, 255, 255})},
        {"a trailing partial pixel is ignored", bytes({1, 2, 3, 0, 9, 9}), bytes({3, 2, 1})},
        {"empty", QByteArray(), QByteArray()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bgraToRgb(c.bgra), c.rgb) << c.name;
    }
}

} // namespace
