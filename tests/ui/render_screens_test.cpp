// Renders every screen, light and dark, paired and not, with a missing folder and a new drive, to
// PNG files in the build folder's screens/ for a person to look at.
#include "ui/support/controller_fixture.h"
#include "ui/support/quick_harness.h"

#include "support/event_loop.h"

#include "activity/activity_log.h"
#include "platform/lost_pairing.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

// The loops use one index both for this name and for the theme property handed to QML, so the
// order is fixed: 0 is light and 1 is dark. Swapping the entries would leave the pictures as they
// are and only mislabel the files.
const char* const themes[] = {"light", "dark"};

class RenderScreens : public ControllerFixture {
protected:
    // QImage::save does not create folders, so the output folder has to exist before the first
    // picture. mkpath also succeeds when the folder is already there, so a rerun simply overwrites
    // the earlier pictures.
    void SetUp() override {
        ControllerFixture::SetUp();
        QDir().mkpath(QStringLiteral(QUILLBOX_SCREENS_DIR));
    }

    // The ASSERT leaves only this helper, not the test that called it: after an empty grab the
    // test goes on to its next screen. QML warnings are checked after the picture is written, so a
    // screen that warns still leaves a file to look at.
    void save(QuickHarness& ui, const QString& name) {
        ui.settle(500); // transitions and the first frames
        const QImage image = ui.grab();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // The folder macro has to expand to a string literal, because it is joined with "/" at
        // compile time. The name "loading" becomes loading.png in that folder.
        const QString path = QStringLiteral(QUILLBOX_SCREENS_DIR "/") + name + QStringLiteral(".png");
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(QLatin1Char('\n')).toStdString();
    }

    // QVariant holds a pointer to the controller, not a copy, so the controller must outlive the
    // window that gets these properties.
    QVariantMap app(AgentController& c, int theme) {
        return {{QStringLiteral("controller"), QVariant::fromValue(&c)}, {QStringLiteral("theme"), theme}};
    }

    // Stores the pairing and the remembered folder first, then asks background() for a controller
    // that sees the given status and drive.
    AgentController& pairedWithADriveAndAMissingFolder() {
        const QString stick = base + QStringLiteral("/usb/STICK");
        // The stick's folder is not created here. It counts as missing because the status below
        // lists it in missingRoots.
        storePairing({docs, stick});
        // The last two numbers are operations run and items indexed, here 17 and 48213.
        AgentStatus running{AgentState::online, {}, QStringLiteral("rename ✓"), 17, 48213};
        running.missingRoots = {stick};
        const NewDrive drive{base + QStringLiteral("/media/PHOTOS"), QStringLiteral("1234-ABCD"),
                             QStringLiteral("PHOTOS")};
        LostPairing::remember(settings(), {base + QStringLiteral("/Pictures")});
        return background({running, {drive}});
    }
};

// Both themes share one controller, and init() runs only in the light round. By the dark round the
// pairing is already loaded, so there is one loading picture and two of each other screen, seven
// in all.
TEST_F(RenderScreens, NotPaired) {
    // make() leaves init() to the test, which is what lets the window be caught on its loading
    // screen.
    AgentController& c = make();
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), app(c, theme)));
        if (theme == 0) {
            save(ui, QStringLiteral("loading"));
            await(c.init());
        }
        save(ui, QStringLiteral("start-unpaired-") + themes[theme]);
        ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
        save(ui, QStringLiteral("pair-") + themes[theme]);
        // Nothing was typed into the code field, so this press brings up the form's own checks for
        // the next picture.
        ASSERT_TRUE(ui.click(QStringLiteral("pairButton")));
        save(ui, QStringLiteral("pair-checks-") + themes[theme]);
    }
}

// With a pairing stored, the connect button leads to the home screen instead of the pair screen.
// Both dialogs are cancelled, since the dark round needs the same controller still paired and
// sharing.
TEST_F(RenderScreens, PairedWithANewDriveAndAMissingFolder) {
    AgentController& c = pairedWithADriveAndAMissingFolder();
    const QString card = base + QStringLiteral("/media/CARD");
    QDir().mkpath(card);
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), app(c, theme)));
        save(ui, QStringLiteral("start-paired-") + themes[theme]);
        ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
        save(ui, QStringLiteral("home-") + themes[theme]);
        ASSERT_TRUE(ui.click(QStringLiteral("unpairButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("unpairDialog")));
        save(ui, QStringLiteral("unpair-dialog-") + themes[theme]);
        ASSERT_TRUE(ui.click(QStringLiteral("cancelUnpairButton")));
        // Waits for the first dialog to be gone before the next click, which a dialog still
        // closing could otherwise swallow.
        ASSERT_TRUE(spinUntil(
            [&] { return !ui.find(QStringLiteral("unpairDialog"))->property("visible").toBool(); }));
        ASSERT_TRUE(ui.click(QStringLiteral("stopSharingButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("stopSharingDialog")));
        save(ui, QStringLiteral("stop-sharing-dialog-") + themes[theme]);
        // No wait is needed after this one: the round ends and the harness goes with it.
        ASSERT_TRUE(ui.click(QStringLiteral("cancelStopSharingButton")));
    }
}

// A read-only folder with excluded items, on the home screen and in its sharing options.
TEST_F(RenderScreens, SharingOptions) {
    storePairing({docs});
    settings().updateConfig([&](AgentConfig& config) {
        config.shares[docs] = {{QStringLiteral("node_modules/"), QStringLiteral("*.tmp"),
                                QStringLiteral("/Private/"), QStringLiteral("!keep.me")},
                               true};
    });
    AgentController& c = background({AgentStatus{AgentState::online}, {}});
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"),
                                  {{QStringLiteral("controller"), QVariant::fromValue(&c)}}, {480, 900},
                                  theme));
        ASSERT_TRUE(ui.click(QStringLiteral("shareOptionsButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("shareOptionsDialog")));
        save(ui, QStringLiteral("sharing-options-") + themes[theme]);
    }
}

// The activity section of the home screen and the full list with its filters, over a log that
// holds a bit of everything.
TEST_F(RenderScreens, Activity) {
    storePairing({docs});
    AgentStatus running{AgentState::online, {}, QStringLiteral("delete ✓"), 9, 1204};
    AgentController& c = background({running, {}});
    ActivityLog log;
    // One timestamp serves all records, so their ages stay exact relative to each other. They are
    // appended oldest first, from 90000 seconds (25 hours, so an earlier day) down to one minute.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto add = [&](const char* kind, const QString& path, int secondsAgo,
                         const std::function<void(ActivityRecord&)>& more = {}) {
        ActivityRecord record = ActivityRecord::now(QString::fromLatin1(kind));
        record.path = path;
        record.at = now.addSecs(-secondsAgo);
        // An empty std::function throws when called, so records without extra fields skip this
        // step.
        if (more) {
            more(record);
        }
        log.append(record);
    };
    add("scan", QString(), 90000, [](ActivityRecord& r) { r.items = 1204; });
    add("list", docs + QStringLiteral("/Invoices"), 3600);
    add("thumbnails", docs + QStringLiteral("/Photos/beach.jpg"), 3500,
        [](ActivityRecord& r) { r.previews = 12; });
    add("transfer_send", docs + QStringLiteral("/Videos/holiday.mkv"), 1800, [](ActivityRecord& r) {
        // 700 × 1024 × 1024 bytes, a size of exactly 700 MiB.
        r.bytes = 734003200;
        r.outcome = ActivityRecord::Outcome::deferred;
        r.message = QStringLiteral("Waiting for a connection that isn't metered");
    });
    add("move", docs + QStringLiteral("/draft.txt"), 600, [&](ActivityRecord& r) {
        r.target = docs + QStringLiteral("/Archive/draft.txt");
        r.outcome = ActivityRecord::Outcome::failed;
        r.message = QStringLiteral("Destination already exists: ") + r.target;
    });
    add("delete", docs + QStringLiteral("/Invoices/2024-03.pdf"), 60);
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"),
                                  {{QStringLiteral("controller"), QVariant::fromValue(&c)}}, {480, 900},
                                  theme));
        save(ui, QStringLiteral("home-activity-") + themes[theme]);
        ASSERT_TRUE(ui.click(QStringLiteral("showAllActivityButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("activityList")));
        save(ui, QStringLiteral("activity-list-") + themes[theme]);
        ASSERT_TRUE(ui.click(QStringLiteral("filter:changes")));
        save(ui, QStringLiteral("activity-list-changes-") + themes[theme]);
    }
}

TEST_F(RenderScreens, DisconnectedByTheServer) {
    // The reply is scripted before the controller starts, so that its heartbeat meets the 401.
    server.script("POST", "/api/agent/heartbeat", {Reply::json({{"error", "Unknown device"}}, 401)});
    storePairing({docs});
    AgentController& c = ready();
    // The refused heartbeat makes the controller drop its pairing. Without this wait the window
    // could still find it paired, and the connect button would open the home screen.
    ASSERT_TRUE(spinUntil([&] { return !c.config(); }));
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), app(c, theme)));
        ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
        save(ui, QStringLiteral("pair-disconnected-") + themes[theme]);
    }
}

TEST_F(RenderScreens, PairedPausedAndWithNothingShared) {
    storePairing({docs}, /*paused=*/true);
    AgentController& paused = ready();
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"),
                                  {{QStringLiteral("controller"), QVariant::fromValue(&paused)}}, {480, 800},
                                  theme));
        save(ui, QStringLiteral("home-paused-") + themes[theme]);
    }
    // The pairing and its pause stay in place; only the shared folders go. This comes after the
    // loop because the loop's pictures need the folder still shared.
    await(paused.setRoots({}));
    QuickHarness ui;
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"),
                              {{QStringLiteral("controller"), QVariant::fromValue(&paused)}}, {480, 800}));
    save(ui, QStringLiteral("home-nothing-shared-light"));
    // A notice in the snack bar.
    QObject* model = ui.find(QStringLiteral("homeModel"));
    ASSERT_TRUE(model);
    // Raises the notice directly, with no need for a disk that is really full. The name and
    // argument types are matched at run time, so a changed signature would still compile and the
    // notice would just not appear.
    QMetaObject::invokeMethod(
        model, "message",
        Q_ARG(QString, QStringLiteral("Could not create the file: /home/me/.config/x.tmp: "
                                      "No space left on device")),
        Q_ARG(int, 4000));
    save(ui, QStringLiteral("home-notice-light"));
}

// The Network section with a manual proxy typed in.
TEST_F(RenderScreens, NetworkSection) {
    storePairing({docs});
    AgentController& c = ready();
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), app(c, theme)));
        ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
        ui.waitIdle();
        ASSERT_TRUE(ui.click(QStringLiteral("settingsButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("settingsScreen")));
        ASSERT_TRUE(ui.click(QStringLiteral("networkButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("networkSettings")));
        ui.find(QStringLiteral("proxyManual"))->setProperty("checked", true);
        ui.find(QStringLiteral("proxyHost"))->setProperty("text", QStringLiteral("proxy.example"));
        ui.find(QStringLiteral("proxyPort"))->setProperty("text", QStringLiteral("3128"));
        ui.find(QStringLiteral("proxyUser"))->setProperty("text", QStringLiteral("ann"));
        ui.find(QStringLiteral("proxyPassword"))->setProperty("text", QStringLiteral("secret"));
        save(ui, QStringLiteral("network-") + themes[theme]);
    }
}

} // namespace

namespace {

TEST_F(RenderScreens, Settings) {
    storePairing({docs});
    AgentStatus running{AgentState::online, {}, QStringLiteral("list ✓"), 3, 812};
    AgentController& c = background({running, {}});
    const struct {
        const char* name;
        QSize size;
    } sizes[] = {{"", {480, 780}}, {"-small", {360, 480}}};
    for (const auto& size : sizes) {
        for (int theme = 0; theme < 2; ++theme) {
            QuickHarness ui;
            ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"),
                                      {{QStringLiteral("controller"), QVariant::fromValue(&c)}}, size.size,
                                      theme));
            ASSERT_TRUE(ui.click(QStringLiteral("settingsButton")));
            ASSERT_TRUE(ui.waitOpened(QStringLiteral("settingsScreen")));
            save(ui,
                 QStringLiteral("settings") + QLatin1String(size.name) + QLatin1Char('-') + themes[theme]);
        }
    }
}

} // namespace

namespace {

// The smallest window the app allows (360×480): the start, pair and home screens.
TEST_F(RenderScreens, TheSmallestWindow) {
    AgentController& c = pairedWithADriveAndAMissingFolder();
    QDir().mkpath(base + QStringLiteral("/media/CARD"));
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), app(c, theme)));
        ui.window()->resize(360, 480);
        save(ui, QStringLiteral("small-start-") + themes[theme]);
        ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
        save(ui, QStringLiteral("small-home-") + themes[theme]);
    }
}

TEST_F(RenderScreens, TheSmallestWindowUnpaired) {
    AgentController& c = make();
    await(c.init());
    for (int theme = 0; theme < 2; ++theme) {
        QuickHarness ui;
        ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), app(c, theme)));
        ui.window()->resize(360, 480);
        ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
        save(ui, QStringLiteral("small-pair-") + themes[theme]);
    }
}

} // namespace

namespace {

// The Transfers screen with one of each kind, and the pause button's menu, at the default size and
// the smallest.
TEST_F(RenderScreens, TransfersAndThePauseMenu) {
    storePairing({docs});
    AgentStatus running{AgentState::online, {}, QStringLiteral("transfer_receive ✓"), 6, 812};
    ServiceSnapshot snapshot{running, {}};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto transfer = [&](const char* id, const char* name, TransferRecord::Direction direction,
                              TransferRecord::State state, std::int64_t total, std::int64_t done,
                              std::int64_t speed = 0, const char* error = "") {
        TransferRecord made{
            QString::fromLatin1(id), QString::fromUtf8(name), direction, state, total, done, speed,
            QString::fromUtf8(error)};
        made.startedAt = now.addSecs(-120);
        if (state != TransferRecord::State::running) {
            made.endedAt = now.addSecs(-30);
        }
        return made;
    };
    using Direction = TransferRecord::Direction;
    using State = TransferRecord::State;
    snapshot.transfers = {
        transfer("t1", "holiday-2026-video-from-the-beach.mkv", Direction::received, State::running,
                 734'003'200, 281'000'000, 4'200'000),
        transfer("t2", "sunset.jpg", Direction::sent, State::running, 5'500'000, 600'000),
        transfer("t3", "notes.txt", Direction::sent, State::done, 12'400, 12'400),
        transfer("t4", "Quarterly report.pdf", Direction::received, State::failed, 2'100'000, 0, 0,
                 "Not enough space on the disk for Quarterly report.pdf (needs 2.1 MB, 0 bytes free)"),
        transfer("t5", "backup.zip", Direction::received, State::cancelled, 90'000'000, 31'000'000),
    };
    AgentController& c = background(snapshot);
    const struct {
        const char* name;
        QSize size;
    } sizes[] = {{"", {480, 780}}, {"-small", {360, 480}}};
    for (const auto& size : sizes) {
        for (int theme = 0; theme < 2; ++theme) {
            QuickHarness ui;
            ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"),
                                      {{QStringLiteral("controller"), QVariant::fromValue(&c)}}, size.size,
                                      theme));
            const QString suffix = QLatin1String(size.name) + QLatin1Char('-') + themes[theme];
            ASSERT_TRUE(ui.click(QStringLiteral("pauseMenuButton")));
            ASSERT_TRUE(ui.waitOpened(QStringLiteral("pauseMenu")));
            save(ui, QStringLiteral("pause-menu") + suffix);
            QTest::keyClick(ui.window(), Qt::Key_Escape);
            ASSERT_TRUE(spinUntil(
                [&] { return !ui.find(QStringLiteral("pauseMenu"))->property("visible").toBool(); }));
            ASSERT_TRUE(ui.click(QStringLiteral("transfersButton")));
            ASSERT_TRUE(ui.waitOpened(QStringLiteral("transfersScreen")));
            save(ui, QStringLiteral("transfers") + suffix);
        }
    }
    // Paused for an hour, as the card says it.
    await(c.stop(QDateTime::currentDateTime().addSecs(3600)));
    QuickHarness ui;
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"),
                              {{QStringLiteral("controller"), QVariant::fromValue(&c)}}, {480, 780}));
    save(ui, QStringLiteral("home-paused-for-an-hour-light"));
}

} // namespace
