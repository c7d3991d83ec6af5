#include "platform/tone_colours.h"

namespace quillbox {

QColor toneColour(const QString& tone, bool dark) {
    if (tone == QLatin1String("green")) {
        return dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
    }
    if (tone == QLatin1String("blue")) {
        return dark ? QColor(0x90, 0xCA, 0xF9) : QColor(0x15, 0x65, 0xC0);
    }
    if (tone == QLatin1String("orange")) {
        return dark ? QColor(0xFF, 0xB7, 0x4D) : QColor(0xB5, 0x47, 0x08);
    }
    if (tone == QLatin1String("error")) {
        return dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
    }
    return dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0x61, 0x61, 0x61);
}

} // namespace quillbox
