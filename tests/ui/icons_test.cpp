/*
 * Checks the icon table against two sets of resources: the bundled font, which must hold a glyph
 * for each name in the table, and the QML screens, whose literal icon names must be known to the
 * table. Both tests look names up through Icons::glyph, which answers an unknown name with an
 * empty string.
 */
#include "ui/icons.h"

#include <QDir>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(Icons, EveryNamedIconIsAGlyphOfTheBundledFont) {
    QFile file(QStringLiteral(":/quillbox/assets/MaterialIcons-Regular.ttf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QRawFont font(file.readAll(), 24);
    ASSERT_TRUE(font.isValid());
    EXPECT_EQ(font.familyName(), Icons::fontFamily());
    for (const QString& name : Icons::names()) {
        const QString glyph = Icons::glyph(name);
        // Stops here on an empty glyph, since at(0) below needs a character; size 1 also means
        // each icon is a single UTF-16 unit.
        ASSERT_EQ(glyph.size(), 1) << name.toStdString();
        EXPECT_TRUE(font.supportsCharacter(glyph.at(0))) << name.toStdString();
    }
    EXPECT_TRUE(Icons::glyph(QStringLiteral("no_such_icon")).isEmpty());
    EXPECT_EQ(Icons::loadFont(), Icons::fontFamily());
}

// Every icon a screen names literally is one the table knows (a typo would draw nothing).
TEST(Icons, TheScreensNameOnlyKnownIcons) {
    const QRegularExpression named(QStringLiteral(R"((?:name|iconName)\s*:\s*"([a-z0-9_]+)\")"));
    QDir screens(QStringLiteral(":/quillbox/qml"));
    const QStringList files = screens.entryList({QStringLiteral("*.qml")});
    ASSERT_FALSE(files.isEmpty());
    int seen = 0;
    for (const QString& name : files) {
        QFile file(screens.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto& match : named.globalMatch(text)) {
            ++seen;
            EXPECT_FALSE(Icons::glyph(match.captured(1)).isEmpty())
                << name.toStdString() << ": " << match.captured(1).toStdString();
        }
    }
    // Without a minimum, a pattern that no longer matched the QML would pass with nothing checked.
    EXPECT_GT(seen, 5);
}

} // namespace
