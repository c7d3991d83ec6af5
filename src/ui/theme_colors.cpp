#include "ui/theme_colors.h"

namespace quillbox {

QColor ThemeColors::primary(bool dark) {
    return dark ? QColor(0xA5, 0xB4, 0xFC) : seed();
}

QColor ThemeColors::onPrimary(bool dark) {
    return dark ? QColor(0x1E, 0x1B, 0x4B) : QColor(Qt::white);
}

QColor ThemeColors::primaryContainer(bool dark) {
    return dark ? QColor(0x31, 0x2E, 0x81) : QColor(0xE0, 0xE7, 0xFF);
}

QColor ThemeColors::onPrimaryContainer(bool dark) {
    return dark ? QColor(0xE0, 0xE7, 0xFF) : QColor(0x1E, 0x1B, 0x4B);
}

QColor ThemeColors::card(bool dark) {
    return dark ? QColor(0x24, 0x24, 0x2E) : QColor(0xF4, 0xF4, 0xFA);
}

QColor ThemeColors::muted(bool dark) {
    return dark ? QColor(0xA3, 0xA8, 0xB8) : QColor(0x5B, 0x5F, 0x6E);
}

QColor ThemeColors::error(bool dark) {
    return dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
}

QColor ThemeColors::tone(const QString& name, bool dark) {
    if (name == QLatin1String("green")) {
        return dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
    }
    if (name == QLatin1String("blue")) {
        return dark ? QColor(0x90, 0xCA, 0xF9) : QColor(0x15, 0x65, 0xC0);
    }
    if (name == QLatin1String("orange")) {
        return dark ? QColor(0xFF, 0xB7, 0x4D) : QColor(0xE6, 0x51, 0x00);
    }
    if (name == QLatin1String("error")) {
        return error(dark);
    }
    return dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0x75, 0x75, 0x75);
}

} // namespace quillbox
