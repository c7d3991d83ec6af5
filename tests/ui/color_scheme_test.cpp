/*
 * Checks how a stated colour preference and the palette together decide between dark and light,
 * and how the portal's numbers become such a preference. Without a stated one the palette's window
 * and text colours decide.
 */
#include "ui/color_scheme.h"

#include <gtest/gtest.h>

using namespace quillbox;
using Preference = ColorScheme::Preference;

namespace {

QPalette paletteWith(const QColor& window, const QColor& text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(ColorScheme, AStatedPreferenceDecidesAndOtherwiseThePalette) {
    const QPalette light = paletteWith(QColor(0xEF, 0xEF, 0xEF), Qt::black);
    const QPalette dark = paletteWith(QColor(0x30, 0x30, 0x30), QColor(0xEE, 0xEE, 0xEE));
    // Each stated preference meets a palette of the opposite kind, so an answer taken from the
    // palette would fail here.
    EXPECT_TRUE(ColorScheme::darkFor(Preference::dark, light));
    EXPECT_FALSE(ColorScheme::darkFor(Preference::light, dark));
    EXPECT_FALSE(ColorScheme::darkFor(Preference::none, light));
    EXPECT_TRUE(ColorScheme::darkFor(Preference::none, dark));
}

TEST(ColorScheme, ThePortalsValuesAreOneForDarkAndTwoForLight) {
    EXPECT_EQ(ColorScheme::preferenceFrom(0), Preference::none);
    EXPECT_EQ(ColorScheme::preferenceFrom(1), Preference::dark);
    EXPECT_EQ(ColorScheme::preferenceFrom(2), Preference::light);
    EXPECT_EQ(ColorScheme::preferenceFrom(7), Preference::none);
}

} // namespace
