/*
 * Checks the theme's contrast formula against known values, then holds the pairs of text and
 * surface colours to a minimum ratio in the light and the dark theme. The table is built anew for
 * each theme from the colour functions, so a changed colour is tested without touching it; a new
 * use of a colour needs a row of its own.
 */
#include "ui/theme_colors.h"

#include <gtest/gtest.h>

using namespace quillbox;
using C = ThemeColors;

namespace {

TEST(ThemeColors, TheContrastRatioFollowsWcag) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 = 21 for
    // white on black, and 1 for equal colours.
    EXPECT_DOUBLE_EQ(C::contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(C::contrastRatio(Qt::white, Qt::white), 1.0);
    // The title text on the indigo bar as it was drawn before: black on the seed colour.
    EXPECT_NEAR(C::contrastRatio(Qt::black, C::seed()), 3.34, 0.01);
    // The two seed ratios depend on each other: their product is 1.05 / 0.05, and 3.34 * 6.29 is
    // about 21. A darker seed raises this one and lowers the other.
    EXPECT_NEAR(C::contrastRatio(Qt::white, C::seed()), 6.29, 0.01);
}

// Every text the screens draw, on every surface it is drawn on, in both themes: at least 4.5:1
// (WCAG AA for normal text).
TEST(ThemeColors, EveryTextMeetsWcagAaOnItsSurfaceInBothThemes) {
    for (const bool dark : {false, true}) {
        const QColor background = C::background(dark);
        const QColor card = C::card(dark);
        const QColor dialog = C::dialog(dark);
        struct Pair {
            const char* what;
            QColor text;
            QColor surface;
        };
        std::vector<Pair> pairs{
            {"text", C::onBackground(dark), background},
            {"text on a card", C::onBackground(dark), card},
            {"text in a dialog", C::onBackground(dark), dialog},
            {"title bar", C::onPrimary(dark), C::primary(dark)},
            {"filled button", C::onPrimary(dark), C::primary(dark)},
            {"destructive button", C::onError(dark), C::error(dark)},
            {"new-drive card", C::onPrimaryContainer(dark), C::primaryContainer(dark)},
            {"muted text", C::muted(dark), background},
            {"muted text on a card", C::muted(dark), card},
            {"muted text in a dialog", C::muted(dark), dialog},
            {"text button", C::primary(dark), background},
            {"text button on a card", C::primary(dark), card},
            {"text button in a dialog", C::primary(dark), dialog},
            {"error text", C::error(dark), background},
            {"error text on a card", C::error(dark), card},
            {"snack bar", C::onSnackBar(), C::snackBar()},
            {"snack bar action", C::snackBarAction(), C::snackBar()},
        };
        // Tones are looked up by name, and each is tested on both the card and the window
        // background.
        for (const char* tone : {"grey", "green", "blue", "orange", "error"}) {
            pairs.push_back({tone, C::tone(QString::fromLatin1(tone), dark), card});
            pairs.push_back({tone, C::tone(QString::fromLatin1(tone), dark), background});
        }
        for (const Pair& pair : pairs) {
            // EXPECT lets the loop go on after a failure, so one run names every pair that falls
            // short.
            EXPECT_GE(C::contrastRatio(pair.text, pair.surface), 4.5)
                << pair.what << (dark ? " (dark)" : " (light)") << ": " << pair.text.name().toStdString()
                << " on " << pair.surface.name().toStdString();
        }
    }
}

} // namespace
