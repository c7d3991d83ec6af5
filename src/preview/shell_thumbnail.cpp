/*
 * Flattens 32-bit bitmap pixels onto white in two passes, the first deciding whether their alpha
 * bytes carry meaning.
 */
#include "preview/shell_thumbnail.h"

#include <algorithm>

namespace quillbox {

QByteArray bgraToRgb(QByteArrayView bgra) {
    const qsizetype pixels = bgra.size() / 4;
    const auto* in = reinterpret_cast<const unsigned char*>(bgra.data());
    bool hasAlpha = false;
    for (qsizetype i = 0; i < pixels && !hasAlpha; ++i) {
        hasAlpha = in[i * 4 + 3] != 0;
    }
    QByteArray rgb(pixels * 3, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(rgb.data());
    for (qsizetype i = 0; i < pixels; ++i) {
        const unsigned char* p = in + i * 4;
        // Premultiplied colours over white need just the uncovered share added: red 100 at alpha
        // 128 becomes 100 + 127 = 227. The clamp catches colours larger than their alpha.
        const int add = hasAlpha ? 255 - p[3] : 0;
        out[i * 3] = static_cast<unsigned char>(std::min(255, p[2] + add));
        out[i * 3 + 1] = static_cast<unsigned char>(std::min(255, p[1] + add));
        out[i * 3 + 2] = static_cast<unsigned char>(std::min(255, p[0] + add));
    }
    return rgb;
}

} // namespace quillbox
