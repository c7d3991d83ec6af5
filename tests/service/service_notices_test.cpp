#include "service/service_notices.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// Gives the reason that noticesFor puts after the folder's path and a colon.
QString notPluggedIn(const QString&) {
    return QStringLiteral("its drive is not plugged in");
}

TEST(ServiceNotices, ThePairingEndingAndEachFolderThatGoesMissingAreToldOnce) {
    const AgentStatus online{AgentState::online};
    const AgentStatus refused{AgentState::unpaired,
                              QStringLiteral("This device was disconnected from Pellomar. Pair it again.")};
    EXPECT_EQ(noticesFor(online, refused, notPluggedIn),
              (QList<Notice>{{QStringLiteral("pairing"),
                              QStringLiteral("Disconnected from Pellomar"),
                              *refused.message,
                              {{QStringLiteral("pair"), QStringLiteral("Pair again")}}}}));
    EXPECT_TRUE(noticesFor(refused, refused, notPluggedIn).isEmpty()) << "told once";
    EXPECT_TRUE(noticesFor(online, AgentStatus::unpaired(), notPluggedIn).isEmpty())
        << "unpaired on purpose: nothing to tell";

    AgentStatus oneMissing = online;
    oneMissing.missingRoots = {QStringLiteral("/media/me/STICK")};
    AgentStatus twoMissing = online;
    twoMissing.missingRoots = {QStringLiteral("/media/me/STICK"), QStringLiteral("/media/me/CARD")};
    EXPECT_EQ(noticesFor(online, oneMissing, notPluggedIn),
              (QList<Notice>{
                  {QStringLiteral("missing:/media/me/STICK"), QStringLiteral("A shared folder is missing"),
                   QStringLiteral("/media/me/STICK: its drive is not plugged in. Anything sent to it "
                                  "waits until it’s back.")}}));
    const QList<Notice> next = noticesFor(oneMissing, twoMissing, notPluggedIn);
    ASSERT_EQ(next.size(), 1);
    EXPECT_EQ(next[0].tag, QStringLiteral("missing:/media/me/CARD"));
    EXPECT_TRUE(noticesFor(twoMissing, online, notPluggedIn).isEmpty()) << "coming back is no news";
}

TEST(ServiceNotices, EachNewlyOfferedDriveIsToldOnce) {
    const NewDrive card{QStringLiteral("/media/me/CARD"), QStringLiteral("1234-ABCD"),
                        QStringLiteral("CARD")};
    const NewDrive stick{QStringLiteral("/media/me/STICK"), QStringLiteral("5678-EF01"),
                         QStringLiteral("STICK")};
    EXPECT_EQ(
        noticesFor(QList<NewDrive>{}, QList<NewDrive>{card}),
        (QList<Notice>{{QStringLiteral("drive:1234-ABCD"),
                        QStringLiteral("New drive plugged in: CARD"),
                        QStringLiteral("Open Quillbox to share it with Pellomar, so you can reach its files "
                                       "from your other devices."),
                        {{QStringLiteral("share"), QStringLiteral("Share it")},
                         {QStringLiteral("later"), QStringLiteral("Not now")}}}}));
    EXPECT_EQ(driveSerialOf(QStringLiteral("drive:1234-ABCD")), card.serial);
    EXPECT_EQ(driveSerialOf(QStringLiteral("missing:/media/me/CARD")), QString());
    const QList<Notice> more = noticesFor(QList<NewDrive>{card}, QList<NewDrive>{card, stick});
    ASSERT_EQ(more.size(), 1);
    EXPECT_EQ(more[0].title, QStringLiteral("New drive plugged in: STICK"));
    EXPECT_TRUE(noticesFor(QList<NewDrive>{card, stick}, QList<NewDrive>{stick}).isEmpty());
}

} // namespace
