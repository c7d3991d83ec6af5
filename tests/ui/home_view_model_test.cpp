#include "ui/home_view_model.h"

#include "ui/support/controller_fixture.h"

#include "platform/lost_pairing.h"

#include "support/event_loop.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

TEST(HomeViewModelTable, TheStatusCardTakesTheFirstRowThatApplies) {
    const QStringList someRoots{QStringLiteral("/home/me/Docs")};
    struct Row {
        bool paused;
        AgentState state;
        QStringList roots;
        HomeViewModel::StatusCard card; // details left empty: checked below
    };
    // Paused comes before every agent state, even unpaired. The resume action is left out when
    // there are no folders or the device is unpaired, as in the second and seventh rows. A stopped
    // agent reads "Choose folders to share" without folders but "Stopped" with them.
    const Row rows[] = {
        {true, AgentState::online, someRoots, {"grey", "Paused", "pause_circle", {}, "resume"}},
        {true, AgentState::stopped, {}, {"grey", "Paused", "pause_circle", {}, ""}},
        {false, AgentState::online, someRoots, {"green", "Connected", "cloud_done", {}, "pause"}},
        {false, AgentState::starting, someRoots, {"blue", "Connecting…", "cloud_sync", {}, "pause"}},
        {false, AgentState::offline, someRoots, {"orange", "Offline — retrying", "cloud_off", {}, "pause"}},
        {false, AgentState::unpaired, someRoots, {"error", "Disconnected", "link_off", {}, ""}},
        {true, AgentState::unpaired, someRoots, {"grey", "Paused", "pause_circle", {}, ""}},
        {false, AgentState::stopped, {}, {"grey", "Choose folders to share", "pause_circle", {}, ""}},
        {false, AgentState::stopped, someRoots, {"grey", "Stopped", "pause_circle", {}, "pause"}},
    };
    for (const Row& row : rows) {
        AgentConfig config{{}, {}, QStringLiteral("Laptop"), QStringLiteral("Home"), row.roots};
        config.paused = row.paused;
        HomeViewModel::StatusCard card = HomeViewModel::statusCardFor(config, AgentStatus{row.state});
        // The rows leave the details empty, so they are cleared here before the whole cards are
        // compared.
        card.details.clear();
        EXPECT_EQ(card.label, row.card.label)
            << stateName(row.state).toStdString() << " paused " << row.paused;
        EXPECT_EQ(card, row.card) << row.card.label.toStdString() << " paused " << row.paused;
    }
}

TEST(HomeViewModelTable, TheCardTextIsTheNameLineThenActivityAndMessageUnlessPaused) {
    AgentConfig config{{}, {}, QStringLiteral("Laptop"), QStringLiteral("Family"), {QStringLiteral("/a")}};
    const AgentStatus busy{AgentState::online, QStringLiteral("Indexing /a"), QStringLiteral("rename ✓"), 3,
                           9};
    EXPECT_EQ(HomeViewModel::statusCardFor(config, busy).details,
              QStringLiteral("Laptop · Family\nRenamed\nIndexing /a"));
    // With the record behind it, the activity names the files.
    ActivityRecord renamed = ActivityRecord::now(QStringLiteral("rename"));
    renamed.path = QStringLiteral("/a/report.pdf");
    renamed.target = QStringLiteral("/a/report-final.pdf");
    EXPECT_EQ(HomeViewModel::statusCardFor(config, busy, false, &renamed).details,
              QStringLiteral("Laptop · Family\nRenamed report.pdf to report-final.pdf\nIndexing /a"));
    EXPECT_EQ(HomeViewModel::statusCardFor(config, AgentStatus{AgentState::online}).details,
              QStringLiteral("Laptop · Family"));
    const AgentStatus disconnected{AgentState::unpaired, QStringLiteral("This device was disconnected.")};
    EXPECT_EQ(HomeViewModel::statusCardFor(config, disconnected).details,
              QStringLiteral("Laptop · Family\nThis device was disconnected."));
    config.paused = true;
    EXPECT_EQ(HomeViewModel::statusCardFor(config, busy).details, QStringLiteral("Laptop · Family"));
}

// Limits stay on the card: the walks cut at the cap, and the items the index cannot carry, the
// first few by name.
TEST(HomeViewModelTable, TheCardSaysWhatTheIndexLeavesOut) {
    const AgentConfig config{
        {}, {}, QStringLiteral("Laptop"), QStringLiteral("Family"), {QStringLiteral("/a")}};
    AgentStatus status{AgentState::online};
    status.notices = {
        QStringLiteral("Indexed the first 1,000,000 items of /a; the rest is not visible in Pellomar")};
    status.skippedCount = 1;
    status.skipped = {QStringLiteral("/a/caf\uFFFD")};
    EXPECT_EQ(
        HomeViewModel::statusCardFor(config, status).details,
        QStringLiteral("Laptop · Family\n") + status.notices[0] +
            QStringLiteral("\n1 item is not in the index (names that are not valid UTF-8): /a/caf\uFFFD"));
    status.notices.clear();
    status.skippedCount = 5;
    status.skipped = {QStringLiteral("/a/1"), QStringLiteral("/a/2"), QStringLiteral("/a/3"),
                      QStringLiteral("/a/4")};
    EXPECT_EQ(
        HomeViewModel::statusCardFor(config, status).details,
        QStringLiteral("Laptop · Family\n5 items are not in the index (names that are not valid UTF-8): "
                       "/a/1, /a/2, /a/3 and 2 more (quillbox_cli status --skipped lists them)"));
}

// Quit from the tray, the background program is stopped until the user asks: Resume, not Pause.
TEST(HomeViewModelTable, AHeldBackgroundProgramOffersResume) {
    AgentConfig config{{}, {}, QStringLiteral("Laptop"), QStringLiteral("Home"), {QStringLiteral("/a")}};
    const AgentStatus held{AgentState::stopped, QStringLiteral("Pellomar was quit from its tray menu.")};
    // The last argument marks the program as held. The same stopped state with folders but without
    // it offers "pause" in the table above.
    const HomeViewModel::StatusCard card = HomeViewModel::statusCardFor(config, held, true);
    EXPECT_EQ(card.label, QStringLiteral("Stopped"));
    EXPECT_EQ(card.action, QStringLiteral("resume"));
    EXPECT_EQ(card.details, QStringLiteral("Laptop · Home\nPellomar was quit from its tray menu."));
    // Without folders the action is empty even for a held program.
    config.roots.clear();
    EXPECT_EQ(HomeViewModel::statusCardFor(config, held, true).action, QString()) << "nothing to resume";
}

TEST(HomeViewModelTable, TheFooterCountsItemsAndOperations) {
    // The operation count comes before the item count in the status, while the footer names the
    // items first: 12 operations, 34567 items, printed without digit grouping.
    EXPECT_EQ(HomeViewModel::footerFor(AgentStatus{AgentState::online, {}, {}, 12, 34567}),
              QStringLiteral(
                  "Indexed 34567 items · 12 operations run\nOnly file names, sizes and dates are sent to "
                  "Pellomar — never file contents. Deleted items go to a recoverable trash."));
}

// The pause menu offers the tray's three choices, and each gives its end.
TEST(HomeViewModelTable, ThePauseMenusChoicesAndTheirEnds) {
    const QDateTime now(QDate(2027, 1, 4), QTime(14, 30));
    const struct {
        QString label, choice;
        std::optional<QDateTime> end;
    } rows[] = {
        {QStringLiteral("Pause for 1 hour"), QStringLiteral("1h"), now.addSecs(3600)},
        {QStringLiteral("Pause until tomorrow"), QStringLiteral("tomorrow"),
         QDateTime(QDate(2027, 1, 5), QTime(8, 0))},
        {QStringLiteral("Pause until I resume"), QString(), std::nullopt},
    };
    const QVariantList choices = HomeViewModel::pauseChoices();
    ASSERT_EQ(choices.size(), std::size(rows));
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const QVariantMap shown = choices.at(i).toMap();
        EXPECT_EQ(shown.value(QStringLiteral("label")).toString(), rows[i].label);
        EXPECT_EQ(shown.value(QStringLiteral("choice")).toString(), rows[i].choice);
        EXPECT_EQ(HomeViewModel::pauseEndFor(rows[i].choice, now), rows[i].end)
            << rows[i].label.toStdString();
    }
    EXPECT_EQ(
        HomeViewModel::pauseEndFor(QStringLiteral("tomorrow"), QDateTime(QDate(2027, 1, 4), QTime(7, 0))),
        QDateTime(QDate(2027, 1, 4), QTime(8, 0)))
        << "before 08:00 the next morning is today's";
}

class HomeViewModelTest : public ControllerFixture {
protected:
    // Takes one key out of each map in order, so that a whole list can be compared at once. An
    // entry without the key gives an empty string and keeps its position.
    QStringList pathsOf(const QVariantList& list, const char* key) {
        QStringList out;
        for (const QVariant& entry : list) {
            out.append(entry.toMap().value(QString::fromLatin1(key)).toString());
        }
        return out;
    }
};

TEST_F(HomeViewModelTest, MissingRootsAreMarkedAndSharedDrivesAreNotOfferedAgain) {
    const QString stick = base + QStringLiteral("/stick");
    const QString card = base + QStringLiteral("/card");
    storePairing({docs, stick});
    AgentStatus running{AgentState::online};
    // The stick is reported as missing by the agent's status while the drive source below still
    // lists it, so the mark on the folder has to come from the status.
    running.missingRoots = {stick};
    AgentController& c = background({running, {}});
    HomeViewModel model;
    QStringList present{stick, card};
    // The list is captured by reference, so assigning to it later changes what the next probe
    // finds.
    model.setDriveSource([&present] { return present; });
    // Given last, because the lists are read right after this call and already have to reflect the
    // drive source.
    model.setController(&c);

    ASSERT_EQ(model.roots().size(), 2);
    const QVariantMap first = model.roots()[0].toMap();
    const QVariantMap second = model.roots()[1].toMap();
    EXPECT_EQ(first.value("path").toString(), docs);
    EXPECT_FALSE(first.value("missing").toBool());
    EXPECT_EQ(first.value("icon").toString(), QStringLiteral("folder"));
    EXPECT_TRUE(first.value("subtitle").toString().isEmpty());
    EXPECT_EQ(second.value("path").toString(), stick);
    EXPECT_TRUE(second.value("missing").toBool());
    EXPECT_EQ(second.value("icon").toString(), QStringLiteral("usb_off"));
    EXPECT_EQ(second.value("subtitle").toString(),
              QStringLiteral("Not plugged in. Anything sent to it waits until it’s back."));
    EXPECT_FALSE(model.nothingShared());

    // The stick is among the drives too, but it is shared already, so only the card is offered.
    EXPECT_EQ(pathsOf(model.chips(), "label"), QStringList{QStringLiteral("Share ") + card});
    EXPECT_EQ(pathsOf(model.chips(), "root"), QStringList{card});
    EXPECT_TRUE(model.showBackgroundNote());
    EXPECT_EQ(
        model.backgroundNote(),
        QStringLiteral("Pellomar keeps running in the background when you close this window, and starts "
                       "when you sign in. Look for its icon in the system tray."));

    // With the card unplugged, the one drive left is a shared folder and no offer remains.
    present = {stick};
    await(c.pollService()); // any notification probes the drives again
    EXPECT_TRUE(model.chips().isEmpty());
}

TEST_F(HomeViewModelTest, TwoNewDrivesGiveTwoCardsAndDecliningOneRemovesOnlyIt) {
    storePairing({docs});
    const NewDrive a{base + QStringLiteral("/a"), QStringLiteral("UUID-A"), QStringLiteral("PHOTOS")};
    const NewDrive b{base + QStringLiteral("/b"), QStringLiteral("UUID-B"), QStringLiteral("BACKUP")};
    AgentController& c = background({AgentStatus{AgentState::online}, {a, b}});
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    EXPECT_EQ(pathsOf(model.newDrives(), "title"),
              (QStringList{QStringLiteral("New drive plugged in: PHOTOS"),
                           QStringLiteral("New drive plugged in: BACKUP")}));

    // The index counts in the list as shown now, and false declines. The drive's serial goes into
    // the known volumes, while the shared folders stay as they were.
    model.decideNewDrive(0, false);
    ASSERT_TRUE(spinUntil([&] { return model.newDrives().size() == 1; }));
    EXPECT_EQ(pathsOf(model.newDrives(), "serial"), QStringList{QStringLiteral("UUID-B")});
    EXPECT_EQ(settings().knownVolumes(), QStringList{QStringLiteral("UUID-A")});
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{docs});

    // Index 0 now means the second drive, because declining the first moved it up.
    model.decideNewDrive(0, true);
    ASSERT_TRUE(spinUntil([&] { return model.newDrives().isEmpty(); }));
    // Waited for separately, since the offer may vanish before the folder has reached the stored
    // settings.
    EXPECT_TRUE(spinUntil([&] { return settings().loadConfig()->roots == (QStringList{docs, b.root}); }));
}

TEST_F(HomeViewModelTest, AddingAndRemovingFoldersWorksOnTheShownRoots) {
    storePairing({});
    AgentController& c = ready();
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    // A pairing without folders counts as nothing shared, and the card then has no action to
    // offer.
    EXPECT_TRUE(model.nothingShared());
    EXPECT_EQ(model.statusLabel(), QStringLiteral("Choose folders to share"));
    EXPECT_TRUE(model.statusAction().isEmpty());

    QSignalSpy picks(&model, &HomeViewModel::pickFolder);
    // Without a path the model adds nothing itself: it emits pickFolder, and the answer comes back
    // through folderChosen.
    model.addFolder();
    ASSERT_TRUE(spinUntil([&] { return picks.count() == 1; })) << "no path: the screen is asked for one";
    model.folderChosen(QUrl::fromLocalFile(docs + QStringLiteral("/")));
    ASSERT_TRUE(spinUntil([&] { return model.roots().size() == 1; }));
    EXPECT_EQ(c.config()->roots, QStringList{docs}) << "the picked folder without its trailing slash";
    // An empty URL adds no folder. Neither this call nor the repeat below gives a result to wait
    // for; the exact list after the next real folder shows that both left it unchanged.
    model.folderChosen(QUrl());
    model.addFolder(docs); // already shared: the controller drops the repeat
    const QString other = base + QStringLiteral("/other");
    QDir().mkpath(other);
    model.addFolder(other);
    ASSERT_TRUE(spinUntil([&] { return model.roots().size() == 2; }));
    EXPECT_EQ(c.config()->roots, (QStringList{docs, other}));
    // The first folders take the card from "Choose folders to share" to "Connected", which depends
    // on the agent's status and so may come after the folder list.
    EXPECT_TRUE(spinUntil([&] { return model.statusLabel() == QStringLiteral("Connected"); }));
    EXPECT_EQ(model.statusAction(), QStringLiteral("pause"));
    EXPECT_EQ(model.statusActionIcon(), QStringLiteral("pause"));
    EXPECT_EQ(model.statusActionTooltip(), QStringLiteral("Pause"));

    model.stopSharing(docs);
    ASSERT_TRUE(spinUntil([&] { return model.roots().size() == 1; }));
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{other});
    // The controller from ready() gives no note about running on in the background, unlike the one
    // from background() in the earlier test.
    EXPECT_FALSE(model.showBackgroundNote());
}

TEST_F(HomeViewModelTest, WithoutStorageAccessNothingIsAddedAndTheNoticeShows) {
    storePairing({});
    AgentController& c = ready();
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    // The check answers as a coroutine and refuses each time, so both forms of addFolder, with and
    // without a path, must wait for it and stop there.
    model.setStorageAccessCheck([]() -> QCoro::Task<bool> { co_return false; });
    model.setController(&c);
    QSignalSpy messages(&model, &HomeViewModel::message);
    QSignalSpy picks(&model, &HomeViewModel::pickFolder);
    model.addFolder();
    model.addFolder(docs);
    // One notice for each call. Once both are in, the two operations have got past the check, so
    // the zero picks and empty folder list below mean something.
    ASSERT_TRUE(spinUntil([&] { return messages.count() == 2; }));
    EXPECT_EQ(
        messages[0][0].toString(),
        QStringLiteral("Pellomar needs \"All files access\" to manage your files. Enable it in Settings."));
    EXPECT_EQ(messages[0][1].toInt(), 4000);
    EXPECT_EQ(picks.count(), 0);
    EXPECT_TRUE(c.config()->roots.isEmpty());
}

TEST_F(HomeViewModelTest, PauseResumeAndUnpair) {
    storePairing({docs});
    AgentController& c = ready();
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    ASSERT_TRUE(spinUntil([&] { return model.statusLabel() == QStringLiteral("Connected"); }));

    model.pause();
    ASSERT_TRUE(spinUntil([&] { return model.statusLabel() == QStringLiteral("Paused"); }));
    EXPECT_EQ(model.statusAction(), QStringLiteral("resume"));
    EXPECT_EQ(model.statusActionIcon(), QStringLiteral("play_arrow"));
    EXPECT_EQ(model.statusActionTooltip(), QStringLiteral("Resume"));
    EXPECT_TRUE(settings().loadConfig()->paused);

    model.resume();
    ASSERT_TRUE(spinUntil([&] { return model.statusLabel() == QStringLiteral("Connected"); }));
    EXPECT_FALSE(settings().loadConfig()->paused);

    // From the pause menu, with an end the card names.
    model.setClock([] { return QDateTime(QDate(2040, 1, 4), QTime(14, 30)); });
    model.pauseFor(QStringLiteral("1h"));
    ASSERT_TRUE(spinUntil([&] { return model.statusLabel() == QStringLiteral("Paused until 15:30"); }));
    EXPECT_EQ(settings().loadConfig()->pausedUntil, QDateTime(QDate(2040, 1, 4), QTime(15, 30)));
    EXPECT_EQ(model.statusAction(), QStringLiteral("resume"));
    model.pauseFor(QString());
    ASSERT_TRUE(spinUntil([&] { return model.statusLabel() == QStringLiteral("Paused"); }));
    EXPECT_FALSE(settings().loadConfig()->pausedUntil);
    model.resume();
    ASSERT_TRUE(spinUntil([&] { return model.statusLabel() == QStringLiteral("Connected"); }));

    model.unpair();
    ASSERT_TRUE(spinUntil([&] { return !c.config(); }));
    EXPECT_FALSE(settings().loadConfig());
}

// The server ended the last pairing; once paired again, its folders are offered, and only those
// that are not shared already.
TEST_F(HomeViewModelTest, ThePreviousFoldersAreOfferedAfterPairingAgain) {
    const QString photos = base + QStringLiteral("/photos");
    storePairing({});
    // Remembered before the controller and the model are set up, so the offer is there as soon as
    // the model has its controller.
    LostPairing::remember(settings(), {docs, photos});
    AgentController& c = ready();
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    EXPECT_EQ(model.previousRoots(), (QStringList{docs, photos}));
    EXPECT_EQ(
        model.previousRootsTitle(),
        QStringLiteral("Share these folders again? They were shared before this device was disconnected."));

    // Sharing photos through the controller takes it off the offer. With one folder left, the
    // title changes to the singular.
    await(c.setRoots({photos}));
    EXPECT_EQ(model.previousRoots(), QStringList{docs});
    EXPECT_EQ(model.previousRootsTitle(),
              QStringLiteral("Share this folder again? It was shared before this device was disconnected."));

    model.restorePreviousRoots(true);
    ASSERT_TRUE(spinUntil([&] { return model.previousRoots().isEmpty(); }));
    // Restored folders are added behind the ones already shared, so photos stays first.
    EXPECT_EQ(c.config()->roots, (QStringList{photos, docs}));
    EXPECT_TRUE(LostPairing::roots(settings()).isEmpty()) << "not offered again";
}

// The folders change as stored at that moment: one that another program shared since the screen
// last read them stays; a former folder of a system file system is not shared again.
TEST_F(HomeViewModelTest, FolderChangesKeepAnotherProgramsChange) {
    const QString photos = base + QStringLiteral("/photos");
    QDir().mkpath(photos);
    storePairing({docs});
    // docs is remembered although it is still shared; it becomes a folder to restore once sharing
    // it stops below.
    LostPairing::remember(settings(), {QStringLiteral("/proc"), docs});
    AgentController& c = ready();
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    ASSERT_EQ(model.roots().size(), 1);

    // The command line shares photos; this controller has not read the settings since.
    AgentConfig changed = *settings().loadConfig();
    changed.roots.append(photos);
    // Saved past the controller, whose own copy still holds docs alone.
    settings().saveConfig(changed);
    // Had the removal worked on the controller's copy {docs}, it would have stored an empty list
    // and lost photos. The stored {photos} shows that it starts from the settings as they are now.
    model.stopSharing(docs);
    ASSERT_TRUE(spinUntil([&] { return !c.config()->roots.contains(docs); }));
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{photos});

    // Of the remembered /proc and docs only docs is added, so the list settles at two folders. The
    // record is then cleared as a whole, including the folder that was turned down.
    model.restorePreviousRoots(true);
    ASSERT_TRUE(spinUntil([&] { return c.config()->roots.size() == 2; }));
    EXPECT_EQ(settings().loadConfig()->roots, (QStringList{photos, docs}));
    EXPECT_TRUE(LostPairing::roots(settings()).isEmpty());
}

TEST_F(HomeViewModelTest, DecliningThePreviousFoldersForgetsThem) {
    storePairing({});
    LostPairing::remember(settings(), {docs});
    AgentController& c = ready();
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    // False declines the offer: nothing is shared, and the record is wiped from the settings so
    // that the offer does not return.
    model.restorePreviousRoots(false);
    ASSERT_TRUE(spinUntil([&] { return model.previousRoots().isEmpty(); }));
    EXPECT_TRUE(c.config()->roots.isEmpty());
    EXPECT_TRUE(LostPairing::roots(settings()).isEmpty());
}

// Starting at sign-in is a choice while the background program keeps the device online: on by
// default; off removes the registration, on makes it again, and the choice is kept.
TEST_F(HomeViewModelTest, StartAtLoginIsAChoiceThatRegistersOrRemovesTheBackgroundProgram) {
    storePairing({docs});
    AgentController& c = background({AgentStatus{AgentState::online}, {}});
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    EXPECT_TRUE(model.showStartAtLogin());
    EXPECT_TRUE(model.startsAtLogin());
    // Setting up the controller has already registered the program once, without any call from the
    // model.
    EXPECT_EQ(autostart->registered.size(), 1);

    model.setStartAtLogin(false);
    ASSERT_TRUE(spinUntil([&] { return autostart->unregistered == 1; }));
    EXPECT_FALSE(model.startsAtLogin());
    // The default passed here is true, so the check holds only if the key was really written as
    // false.
    EXPECT_EQ(settings().read().value("qb.startAtLogin", true), false);

    // A later start of the window leaves the registration off.
    controller.reset();
    AgentController& again = background({AgentStatus{AgentState::online}, {}});
    EXPECT_FALSE(again.startsAtLogin());
    EXPECT_TRUE(autostart->registered.isEmpty());

    model.setController(&again);
    model.setStartAtLogin(true);
    ASSERT_TRUE(spinUntil([&] { return autostart->registered.size() == 1; }));
    EXPECT_TRUE(model.startsAtLogin());
    // On is the default and is stored by removing the key, not by writing true.
    EXPECT_FALSE(settings().read().contains("qb.startAtLogin"));
}

TEST_F(HomeViewModelTest, AFailingOperationBecomesANoticeInsteadOfAnEscapedError) {
    storePairing({});
    AgentController& c = ready();
    HomeViewModel model;
    model.setDriveSource([] { return QStringList(); });
    model.setController(&c);
    QSignalSpy messages(&model, &HomeViewModel::message);
    // The settings file turns into a folder: reading it for the change fails.
    const QString file = settings().prefsFile();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    model.addFolder(docs);
    ASSERT_TRUE(spinUntil([&] { return messages.count() == 1; }));
    // The notice names the path that could not be read, and it arrives as a message instead of an
    // exception leaving addFolder.
    EXPECT_TRUE(messages[0][0].toString().contains(file)) << messages[0][0].toString().toStdString();
    EXPECT_EQ(messages[0][1].toInt(), 4000);
    // A failed read during a change must not be taken for a lost pairing, so the controller keeps
    // the config it had.
    EXPECT_TRUE(c.config()) << "still paired";
    ASSERT_TRUE(QDir(file).removeRecursively());
}

} // namespace
