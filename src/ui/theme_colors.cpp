#include "ui/theme_colors.h"

#include "engine/status_words.h"
#include "platform/tone_colours.h"

#include <algorithm>
#include <cmath>

namespace quillbox {

namespace {

// WCAG 2 relative luminance.
double luminance(const QColor& colour) {
    // Undoes the sRGB gamma of one channel in 0 to 1; a channel of 0.5 becomes about 0.214.
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    // Converted first, so a colour held in another model such as HSV works too; alpha is ignored.
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace

QColor ThemeColors::background(bool dark) {
    return dark ? QColor(0x1C, 0x1B, 0x22) : QColor(0xFA, 0xFA, 0xFC);
}

QColor ThemeColors::onBackground(bool dark) {
    return dark ? QColor(0xE5, 0xE4, 0xEA) : QColor(0x1B, 0x1B, 0x21);
}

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

QColor ThemeColors::dialog(bool dark) {
    return dark ? QColor(0x2B, 0x2A, 0x33) : QColor(Qt::white);
}

QColor ThemeColors::muted(bool dark) {
    return dark ? QColor(0xA3, 0xA8, 0xB8) : QColor(0x5B, 0x5F, 0x6E);
}

QColor ThemeColors::error(bool dark) {
    // Shares its source with tone("error"), so the two cannot drift apart.
    return toneColour(QStringLiteral("error"), dark);
}

QColor ThemeColors::onError(bool dark) {
    return dark ? QColor(0x60, 0x14, 0x10) : QColor(Qt::white);
}

QColor ThemeColors::tone(const QString& name, bool dark) {
    return toneColour(name, dark);
}

double ThemeColors::contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so argument order does not matter: white and black give 1.05
    // / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace quillbox
