#include "service/service_tray.h"

#include "platform/tone_colours.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using namespace quillbox;
using Action = TrayEntry::Action;

namespace {

// A separator becomes a dash whatever text it carries, so a lost or doubled one shows up in the
// comparison.
QStringList textsOf(const QList<TrayEntry>& entries) {
    QStringList texts;
    for (const TrayEntry& entry : entries) {
        texts.append(entry.action == Action::separator ? QStringLiteral("—") : entry.text);
    }
    return texts;
}

TEST(ServiceTray, TheMenuFollowsTheStatusAndThePairing) {
    AgentConfig config{QStringLiteral("https://pellomar.example"),
                       QStringLiteral("dev-1"),
                       QStringLiteral("Laptop"),
                       QStringLiteral("Home"),
                       {QStringLiteral("/home/me/Docs"), QStringLiteral("/media/me/STICK")}};
    AgentStatus online{AgentState::online};
    online.missingRoots = {QStringLiteral("/media/me/STICK")};
    const QList<TrayEntry> entries = trayMenuFor(online, config, true);
    EXPECT_EQ(textsOf(entries),
              (QStringList{"Connected", "—", "Open Quillbox", "Transfers", "Open dashboard",
                           "Pause for 1 hour", "Pause until tomorrow", "Pause until I resume",
                           "/home/me/Docs", "/media/me/STICK (not plugged in)", "—", "Quit"}));
    EXPECT_FALSE(entries[0].enabled) << "the status line is no action";
    EXPECT_EQ(entries[3].action, Action::openTransfers);
    EXPECT_EQ(entries[4].target, QStringLiteral("https://pellomar.example"));
    EXPECT_EQ(entries[5].action, Action::pause);
    EXPECT_EQ(entries[5].target, QStringLiteral("1h"));
    EXPECT_EQ(entries[6].target, QStringLiteral("tomorrow"));
    EXPECT_EQ(entries[7].action, Action::pause);
    EXPECT_TRUE(entries[7].target.isEmpty()) << "until resumed";
    EXPECT_EQ(entries[8].action, Action::openFolder);
    EXPECT_EQ(entries[8].target, QStringLiteral("/home/me/Docs"));
    EXPECT_TRUE(entries[8].enabled);
    EXPECT_FALSE(entries[9].enabled);
    EXPECT_EQ(entries[11].action, Action::quit);

    config.paused = true;
    EXPECT_EQ(textsOf(trayMenuFor(AgentStatus::paused(), config, false)),
              (QStringList{"Paused", "—", "Open dashboard", "Resume", "/home/me/Docs", "/media/me/STICK", "—",
                           "Quit"}));
    config.paused = false;
    config.roots.clear();
    EXPECT_EQ(textsOf(trayMenuFor(AgentStatus::idle(), config, true)),
              (QStringList{"Choose folders to share", "—", "Open Quillbox", "Transfers", "Open dashboard",
                           "—", "Quit"}));
    EXPECT_EQ(textsOf(trayMenuFor(AgentStatus::initial(), std::nullopt, true)),
              (QStringList{"Connecting…", "—", "Open Quillbox", "—", "Quit"}))
        << "before the settings were read";
}

TEST(ServiceTray, TheToolTipNamesTheStatusInTheWindowsWords) {
    const AgentConfig config{
        QStringLiteral("https://p.example"), QStringLiteral("d"), {}, {}, {QStringLiteral("/a")}};
    const AgentStatus offline{AgentState::offline, QStringLiteral("Can't reach")};
    EXPECT_EQ(trayToolTip(offline, config), QStringLiteral("Pellomar — Offline — retrying"));
    EXPECT_EQ(trayToolTip(AgentStatus::idle(), config), QStringLiteral("Pellomar — Stopped"));
    AgentConfig paused = config.copyWith(true);
    EXPECT_EQ(trayToolTip(AgentStatus::paused(), paused), QStringLiteral("Pellomar — Paused"));
    paused.pausedUntil = QDateTime(QDate(2027, 1, 4), QTime(14, 30)).toUTC();
    EXPECT_EQ(trayToolTip(AgentStatus::paused(), paused), QStringLiteral("Pellomar — Paused until 14:30"));

    // The last action is the second line.
    ActivityRecord deleted = ActivityRecord::now(QStringLiteral("delete"));
    deleted.path = QStringLiteral("/a/b.txt");
    deleted.at = QDateTime(QDate(2026, 5, 1), QTime(14, 2)).toUTC();
    EXPECT_EQ(trayToolTip(AgentStatus::idle(), config, deleted),
              QStringLiteral("Pellomar — Stopped\n14:02 Deleted b.txt"));
    deleted.outcome = ActivityRecord::Outcome::failed;
    EXPECT_EQ(trayToolTip(AgentStatus::idle(), config, deleted),
              QStringLiteral("Pellomar — Stopped\n14:02 Couldn't delete b.txt"));
}

} // namespace

namespace {

TEST(ServiceTray, TheIconIsTheMarkWithABadgeInTheStatesToneForALightOrADarkPanel) {
    for (const bool dark : {false, true}) {
        for (const char* tone : {"green", "orange", "grey", "error"}) {
            SCOPED_TRACE(std::string(tone) + (dark ? " dark" : " light"));
            const QImage image = trayIconImage(64, QString::fromLatin1(tone), dark);
            ASSERT_EQ(image.size(), QSize(64, 64));
            EXPECT_EQ(image.pixelColor(36, 8), QColor(0x4f, 0x46, 0xe5)) << "the mark's tile";
            EXPECT_EQ(image.pixelColor(64 - 14, 64 - 14), toneColour(QString::fromLatin1(tone), dark))
                << "the badge";
            EXPECT_EQ(image.pixelColor(64 - 26, 64 - 14), dark ? QColor(0x20, 0x20, 0x24) : QColor(Qt::white))
                << "the ring around the badge";
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corners stay clear";
        }
    }
}

} // namespace
