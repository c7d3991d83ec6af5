#include "service/notice_choices.h"

#include "support/environment.h"
#include "support/printers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

TEST(NoticeChoices, ANewDriveIsSharedOrDeclinedAndNeverOfferedAgain) {
    QTemporaryDir temp;
    ScopedEnvironment env;
    env.isolateUserFolders(temp.path()); // the settings' locks
    const SettingsFiles settings(temp.filePath(QStringLiteral("settings")));
    const QString docs = temp.filePath(QStringLiteral("docs"));
    const QString card = temp.filePath(QStringLiteral("media/CARD"));
    ASSERT_TRUE(QDir().mkpath(docs) && QDir().mkpath(card));
    settings.saveConfig({QStringLiteral("https://p.example"),
                         QStringLiteral("dev-1"),
                         QStringLiteral("Desk"),
                         QStringLiteral("Home"),
                         {docs}});

    decideOfferedDrive(settings, {card, QStringLiteral("1111-AAAA"), QStringLiteral("CARD")}, false);
    EXPECT_EQ(settings.loadConfig()->roots, QStringList{docs}) << "Not now shares nothing";
    EXPECT_EQ(settings.knownVolumes(), QStringList{QStringLiteral("1111-AAAA")});

    decideOfferedDrive(settings, {card, QStringLiteral("2222-BBBB"), QStringLiteral("CARD")}, true);
    decideOfferedDrive(settings, {card, QStringLiteral("2222-BBBB"), QStringLiteral("CARD")}, true);
    EXPECT_EQ(settings.loadConfig()->roots, (QStringList{docs, card})) << "shared once";
    EXPECT_EQ(settings.knownVolumes(),
              (QStringList{QStringLiteral("1111-AAAA"), QStringLiteral("2222-BBBB")}));

    // A folder that may not be shared is refused, and the drive stays on offer.
    EXPECT_ANY_THROW(
        decideOfferedDrive(settings, {QStringLiteral("/proc"), QStringLiteral("3333-CCCC"), {}}, true));
    EXPECT_EQ(settings.loadConfig()->roots, (QStringList{docs, card}));
    EXPECT_FALSE(settings.knownVolumes()->contains(QStringLiteral("3333-CCCC")));
}

} // namespace
