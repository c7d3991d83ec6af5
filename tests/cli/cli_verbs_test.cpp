// The table of quillbox_cli's verbs: every verb it declares reaches the parsing, the help, the
// completion and the man page, and every command kind belongs to a verb.
#include "cli/cli_verbs.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(CliVerbs, EveryVerbIsParsedHelpedCompletedAndInTheManual) {
    const QString help = cliHelp();
    const QString completion = cliCompletionScript();
    const QString manual = cliManualCommands();
    const QRegularExpression firstWords(QStringLiteral("compgen -W \"([^\"]*)\""));
    const QStringList offered = firstWords.match(completion).captured(1).split(QLatin1Char(' '));
    for (const CliVerb& verb : cliVerbs()) {
        const QString name = QString::fromUtf8(verb.name);
        SCOPED_TRACE(verb.name);
        EXPECT_EQ(findCliVerb(name), &verb);
        EXPECT_TRUE(cliHelp(name).startsWith(QStringLiteral("Usage: quillbox_cli ") + name));
        EXPECT_TRUE(help.contains(QStringLiteral("\n  ") + name));
        EXPECT_TRUE(offered.contains(name));
        EXPECT_TRUE(manual.contains(QRegularExpression(
            QStringLiteral("^\\.TP\\n\\.B[IR]? \"?") + name + "\\b", QRegularExpression::MultilineOption)));
        // What its parse gives is run by it.
        ASSERT_FALSE(verb.kinds.empty());
        for (const CliCommand::Kind kind : verb.kinds) {
            EXPECT_EQ(cliVerbOf(kind), &verb);
        }
        const auto asked = parseCliArguments({name, QStringLiteral("--help")});
        EXPECT_EQ(std::get<CliCommand>(asked).argument, name);
    }
    EXPECT_EQ(findCliVerb(QStringLiteral("sync")), nullptr);
    EXPECT_EQ(cliVerbOf(CliCommand::Kind::help), nullptr);
    EXPECT_EQ(cliVerbOf(CliCommand::Kind::version), nullptr);
}

TEST(CliVerbs, TheGeneralHelpKeepsItsSummariesInOneColumn) {
    const QStringList lines = cliHelp().split(QLatin1Char('\n'));
    const qsizetype first = lines.indexOf(QStringLiteral("Commands:")) + 1;
    qsizetype column = -1;
    for (qsizetype i = first; i < lines.size() && !lines[i].isEmpty(); ++i) {
        // The summary begins after the first run of two spaces past the usage.
        const qsizetype at = lines[i].indexOf(QStringLiteral("  "), 2);
        const qsizetype summary = lines[i].indexOf(QRegularExpression(QStringLiteral("\\S")), at);
        if (column < 0) {
            column = summary;
        }
        EXPECT_EQ(summary, column) << lines[i].toStdString();
    }
    EXPECT_GT(column, 0);
}

} // namespace
