#include "files/ignore_rules.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

QStringList components(const char* relative) {
    return QString::fromUtf8(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

struct Case {
    QStringList patterns;
    const char* path; // relative to the shared folder
    std::optional<bool> isFolder;
    bool excluded;
};

QString describe(const Case& c) {
    return c.patterns.join(QLatin1Char('|')) + QStringLiteral(" @ ") + QString::fromUtf8(c.path) +
           (c.isFolder ? (*c.isFolder ? QStringLiteral(" (folder)") : QStringLiteral(" (file)"))
                       : QStringLiteral(" (unknown)"));
}

} // namespace

TEST(IgnoreRulesTest, PatternsAgainstPaths) {
    const auto p = [](std::initializer_list<const char*> texts) {
        QStringList list;
        for (const char* text : texts) {
            list.append(QString::fromUtf8(text));
        }
        return list;
    };
    const Case cases[] = {
        // a name alone matches at any depth, files and folders alike
        {p({"*.tmp"}), "a.tmp", false, true},
        {p({"*.tmp"}), "deep/in/b.tmp", false, true},
        {p({"*.tmp"}), "b.tmp.txt", false, false},
        {p({"*.tmp"}), "x.tmp/inside.txt", false, true}, // a folder that matches hides its items
        {p({"node_modules"}), "web/node_modules", true, true},
        {p({"node_modules"}), "web/node_modules_old", true, false},
        // a trailing slash: folders only, and what is inside them
        {p({"node_modules/"}), "web/node_modules", true, true},
        {p({"node_modules/"}), "web/node_modules/lib/index.js", false, true},
        {p({"node_modules/"}), "notes/node_modules", false, false},
        {p({"node_modules/"}), "new/node_modules", std::nullopt, true}, // unknown kind: refused
        // a leading or inner slash anchors at the shared folder
        {p({"/Private/"}), "Private", true, true},
        {p({"/Private/"}), "Private/tax.pdf", false, true},
        {p({"/Private/"}), "Work/Private", true, false},
        {p({"/Private/"}), "Private", false, false},
        {p({"docs/*.pdf"}), "docs/a.pdf", false, true},
        {p({"docs/*.pdf"}), "docs/sub/a.pdf", false, false}, // "*" never crosses a slash
        {p({"docs/*.pdf"}), "other/docs/a.pdf", false, false},
        // "**"
        {p({"**"}), "anything/at/all.txt", false, true},
        {p({"**"}), "top", true, true},
        {p({"**/build"}), "build", true, true},
        {p({"**/build"}), "a/b/build", true, true},
        {p({"logs/**"}), "logs/today/app.log", false, true},
        {p({"logs/**"}), "logs", true, false}, // everything inside, not the folder itself
        {p({"a/**/b"}), "a/b", false, true},
        {p({"a/**/b"}), "a/x/y/b", false, true},
        {p({"a/**/b"}), "a/x/y/c", false, false},
        // negation: the last match decides, but an excluded folder stays closed
        {p({"*.log", "!keep.log"}), "keep.log", false, false},
        {p({"*.log", "!keep.log"}), "sub/keep.log", false, false},
        {p({"*.log", "!keep.log"}), "other.log", false, true},
        {p({"!keep.log", "*.log"}), "keep.log", false, true},
        {p({"*", "!keep.me"}), "keep.me", false, false},
        {p({"*", "!keep.me"}), "sub/keep.me", false, true}, // "sub" itself is excluded
        {p({"/Private/", "!/Private/ok.txt"}), "Private/ok.txt", false, true},
        // sets, single characters, escapes
        {p({"photo[0-9].jpg"}), "photo7.jpg", false, true},
        {p({"photo[0-9].jpg"}), "photoX.jpg", false, false},
        {p({"photo[!0-9].jpg"}), "photoX.jpg", false, true},
        {p({"?.txt"}), "a.txt", false, true},
        {p({"?.txt"}), "ab.txt", false, false},
        {p({"\\#notes"}), "#notes", false, true},
        {p({"\\!bang"}), "!bang", false, true},
        {p({"a\\*b"}), "a*b", false, true},
        {p({"a\\*b"}), "axb", false, false},
        // no patterns at all: comments, blanks, lone slashes; trailing spaces dropped
        {p({"# *.txt", "", "   ", "/", "!"}), "a.txt", false, false},
        {p({"*.txt   "}), "a.txt", false, true},
        // letter case counts here
        {p({"*.TMP"}), "a.tmp", false, false},
        // the shared folder itself is never excluded
        {p({"**"}), "", true, false},
    };
    for (const Case& c : cases) {
        const IgnoreRules rules(c.patterns);
        EXPECT_EQ(rules.excludes(components(c.path), c.isFolder), c.excluded) << describe(c).toStdString();
    }
}

TEST(IgnoreRulesTest, LetterCaseCanBeIgnored) {
    const IgnoreRules rules({QStringLiteral("*.TMP"), QStringLiteral("/Private/"), QStringLiteral("[a-c]x")},
                            IgnoreRules::Case::insensitive);
    EXPECT_TRUE(rules.excludes(components("a.tmp"), false));
    EXPECT_TRUE(rules.excludes(components("private/x"), false));
    EXPECT_TRUE(rules.excludes(components("BX"), false));
    EXPECT_FALSE(rules.excludes(components("dx"), false));
}

TEST(IgnoreRulesTest, ChildDecisionIsTheItemsOwnMatch) {
    // The walk asks about an item of a folder that is not excluded itself.
    const IgnoreRules rules({QStringLiteral("/src/*.o"), QStringLiteral("cache/")});
    EXPECT_TRUE(rules.excludesChild(components("src"), u"main.o", false));
    EXPECT_FALSE(rules.excludesChild(components("lib/src"), u"main.o", false));
    EXPECT_TRUE(rules.excludesChild(components("lib"), u"cache", true));
    EXPECT_FALSE(rules.excludesChild(components("lib"), u"cache", false));
    EXPECT_FALSE(IgnoreRules().excludesChild({}, u"anything", true));
}

TEST(IgnoreRulesTest, PatternProblems) {
    EXPECT_EQ(IgnoreRules::patternProblem(QStringLiteral("node_modules/")), QString());
    EXPECT_EQ(IgnoreRules::patternProblem(QStringLiteral("!keep.me")), QString());
    EXPECT_EQ(IgnoreRules::patternProblem(QStringLiteral("\\#x")), QString());
    EXPECT_EQ(IgnoreRules::patternProblem(QStringLiteral("  ")), QStringLiteral("Not a pattern:   "));
    EXPECT_EQ(IgnoreRules::patternProblem(QStringLiteral("/")), QStringLiteral("Not a pattern: /"));
    EXPECT_EQ(IgnoreRules::patternProblem(QStringLiteral("a\nb")), QStringLiteral("A pattern is one line"));
    EXPECT_FALSE(IgnoreRules::patternProblem(QStringLiteral("# x")).isEmpty());
}
