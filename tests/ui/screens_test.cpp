// Every screen loads offscreen without a QML warning and reacts to clicks as the user sees it.
#include "ui/color_scheme.h"
#include "ui/file_chooser.h"
#include "ui/home_view_model.h"
#include "ui/support/controller_fixture.h"
#include "ui/support/quick_harness.h"
#include "ui/theme_colors.h"

#include "support/event_loop.h"

#include "platform/lost_pairing.h"
#include "settings/named_mutex.h"

#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

// Initial properties for a screen that needs only the controller. It is passed as a pointer and
// must outlive the screen.
QVariantMap with(AgentController& controller) {
    return {{QStringLiteral("controller"), QVariant::fromValue(&controller)}};
}

class ScreensTest : public ControllerFixture {
protected:
    void TearDown() override {
        EXPECT_TRUE(ui.iconNamesShownAsText().isEmpty())
            << ui.iconNamesShownAsText().join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(ui.markupShownAsMarkup().isEmpty())
            << ui.markupShownAsMarkup().join(QStringLiteral(", ")).toStdString();
        ui.close();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(QLatin1Char('\n')).toStdString();
        ControllerFixture::TearDown();
    }

    // The tests pass complete texts, line breaks included, such as "Laptop · Home\nlist ✓". Where
    // only part of a text is known, as with the pairing error, they read the item's text property
    // instead.
    bool shows(const QString& text) { return ui.texts().contains(text); }

    // As a member of the derived class it is destroyed before the base fixture's members, which
    // its screens may still refer to.
    QuickHarness ui;
};

TEST_F(ScreensTest, TheAppShowsOnlyTheLoadingScreenUntilThePairingIsLoaded) {
    AgentController& c = make();
    ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), with(c)));
    EXPECT_TRUE(ui.find(QStringLiteral("loadingScreen")));
    EXPECT_FALSE(ui.find(QStringLiteral("startScreen")));
    EXPECT_EQ(ui.window()->title(), QStringLiteral("Pellomar"));

    // await() returns when the controller is done, but QML still has to swap the screens, hence
    // the waitIdle() that follows.
    await(c.init());
    ui.waitIdle();
    EXPECT_FALSE(ui.find(QStringLiteral("loadingScreen")));
    ASSERT_TRUE(ui.find(QStringLiteral("startScreen")));
    EXPECT_TRUE(shows(QStringLiteral("Connect this computer to your Pellomar account")));
    EXPECT_TRUE(shows(QStringLiteral("All your storage and files, like on the website")));
    // The badge belongs to a new drive on offer, and there is none here.
    EXPECT_FALSE(ui.find(QStringLiteral("badge")));
}

TEST_F(ScreensTest, ConnectLeadsToPairingAndBackLeadsToTheStartScreen) {
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), with(c)));
    ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
    ui.waitIdle();
    ASSERT_TRUE(ui.find(QStringLiteral("codeField")));
    EXPECT_TRUE(shows(QStringLiteral("Connect")));
    EXPECT_TRUE(shows(QStringLiteral("Pair with Pellomar")));
    ASSERT_TRUE(ui.click(QStringLiteral("backButton")));
    ui.waitIdle();
    EXPECT_FALSE(ui.find(QStringLiteral("codeField")));
    EXPECT_TRUE(ui.find(QStringLiteral("connectButton")));

    // The system's back action does the same; on the start screen it does nothing.
    ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
    ui.waitIdle();
    // Makes sure the page is open first; otherwise its absence after the key press would prove
    // nothing.
    ASSERT_TRUE(ui.find(QStringLiteral("connectPage")));
    // Alt+Left is the usual back shortcut. It goes to the window, not to a particular item.
    QTest::keyClick(ui.window(), Qt::Key_Left, Qt::AltModifier);
    ui.waitIdle();
    EXPECT_FALSE(ui.find(QStringLiteral("connectPage")));
    QTest::keyClick(ui.window(), Qt::Key_Left, Qt::AltModifier);
    // This press should change nothing, so there is no event to wait for. The fixed pause gives a
    // wrong reaction time to show.
    ui.settle(100);
    EXPECT_TRUE(ui.find(QStringLiteral("startScreen")));
}

// Replaces the dashboard with a tiny page through the dashboardUrl property, so these tests cover
// only how the main window opens it, hands it the controller and acts on its result, without a web
// engine.
class DashboardFlow : public ScreensTest {
protected:
    // A stand-in for the dashboard screen: closes with the result it is told.
    QString fakeDashboard() {
        // The file is written into the test's own folder. Its destructor closes and flushes it on
        // return, before the caller loads the window that reads it.
        const QString path = base + QStringLiteral("/FakeDashboard.qml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(import QtQuick
import QtQuick.Controls
import Quillbox 1.0
Page {
    objectName: "fakeDashboard"
    property AgentController controller
    signal closed(string result)
})");
        return QUrl::fromLocalFile(path).toString();
    }

    void closeDashboardWith(const QString& result) {
        AgentController& c = ready();
        QVariantMap properties = with(c);
        properties.insert(QStringLiteral("dashboardUrl"), fakeDashboard());
        ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), properties));
        ASSERT_TRUE(ui.click(QStringLiteral("dashboardButton")));
        ui.waitIdle();
        QObject* dashboard = ui.find(QStringLiteral("fakeDashboard"));
        ASSERT_TRUE(dashboard);
        // The page must receive the very controller the window was given, not just one of the
        // right type.
        EXPECT_EQ(dashboard->property("controller").value<AgentController*>(), &c);
        // Invoking a signal by name emits it, so the window's handler runs as if the page had
        // closed itself.
        QMetaObject::invokeMethod(dashboard, "closed", Q_ARG(QString, result));
        ui.waitIdle();
        EXPECT_FALSE(ui.find(QStringLiteral("fakeDashboard")));
    }
};

TEST_F(DashboardFlow, ClosingTheDashboardWithConnectOpensTheConnectPage) {
    closeDashboardWith(QStringLiteral("connect"));
    EXPECT_TRUE(ui.find(QStringLiteral("connectPage")));
}

TEST_F(DashboardFlow, ClosingTheDashboardByBackReturnsToTheStartScreen) {
    // An empty result has to lead back to the start screen; only "connect" is shown to open the
    // connect page.
    closeDashboardWith(QString());
    EXPECT_FALSE(ui.find(QStringLiteral("connectPage")));
    EXPECT_TRUE(ui.find(QStringLiteral("startScreen")));
}

// The dashboard's screen (with its web page and the web engine's processes) exists only from the
// first opening until it has been left for the window's keeping time.
TEST_F(DashboardFlow, TheDashboardIsMadeWhenOpenedAndKeptOnlyAWhileAfterLeavingIt) {
    AgentController& c = ready();
    QVariantMap properties = with(c);
    properties.insert(QStringLiteral("dashboardUrl"), fakeDashboard());
    properties.insert(QStringLiteral("dashboardKeepFor"), 3600 * 1000);
    ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), properties));
    ui.waitIdle();
    EXPECT_TRUE(ui.findAll(QStringLiteral("fakeDashboard")).isEmpty());

    const auto openAndLeave = [&] {
        EXPECT_TRUE(ui.click(QStringLiteral("dashboardButton")));
        ui.waitIdle();
        QPointer<QObject> shown = ui.find(QStringLiteral("fakeDashboard"));
        EXPECT_TRUE(shown);
        if (shown) {
            QMetaObject::invokeMethod(shown, "closed", Q_ARG(QString, QString()));
        }
        ui.waitIdle();
        EXPECT_FALSE(ui.find(QStringLiteral("fakeDashboard")));
        EXPECT_TRUE(ui.find(QStringLiteral("startScreen")));
        return shown;
    };
    // Coming back within the keeping time shows the same screen, as it was left.
    const QPointer<QObject> first = openAndLeave();
    ASSERT_TRUE(first);
    const QPointer<QObject> second = openAndLeave();
    EXPECT_EQ(second, first);
    EXPECT_EQ(ui.findAll(QStringLiteral("fakeDashboard")).size(), 1);

    // Once the time is up it is destroyed; a later opening makes a new one.
    ui.window()->setProperty("dashboardKeepFor", 0);
    openAndLeave();
    EXPECT_TRUE(spinUntil([&] { return first.isNull(); }, 10s));
    EXPECT_TRUE(ui.findAll(QStringLiteral("fakeDashboard")).isEmpty());
    openAndLeave(); // shown again, made anew
}

TEST_F(ScreensTest, ThePairScreenChecksOnlyOnPressAndNeverOverwritesATypedName) {
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/PairScreen.qml"), with(c)));
    QObject* model = ui.find(QStringLiteral("pairModel"));
    ASSERT_TRUE(model);
    // The prefilled name arrives at once here; clear it to see the checks.
    ASSERT_TRUE(spinUntil([&] { return !model->property("name").toString().isEmpty(); }));
    // An empty name and a three-character code make both checks fail on one press: "Required" for
    // the name and the 8-character hint for the code.
    model->setProperty("name", QString());
    ui.settle();
    ASSERT_TRUE(ui.type(QStringLiteral("codeField"), QStringLiteral("ABC")));
    EXPECT_FALSE(ui.find(QStringLiteral("codeError"))) << "no check while typing";
    ASSERT_TRUE(ui.click(QStringLiteral("pairButton")));
    EXPECT_TRUE(shows(QStringLiteral("Enter the 8-character code")));
    EXPECT_TRUE(shows(QStringLiteral("Required")));
    // Failed checks stop the pairing locally, so the server must not have seen a request.
    EXPECT_EQ(server.count("POST", "/api/agent/pair"), 0u);

    // Typing sets the model's name, and the prefilled one must not come back over it.
    ASSERT_TRUE(ui.type(QStringLiteral("nameField"), QStringLiteral("Desk")));
    EXPECT_EQ(model->property("name").toString(), QStringLiteral("Desk"));
}

TEST_F(ScreensTest, ThePairButtonShowsProgressWhileBusyAndTheFailureAfterwards) {
    Reply refused = Reply::json({{"error", "Invalid or expired code"}}, 400);
    // Holds the answer back long enough to see the busy state and to press the button a second
    // time while the request is still running.
    refused.delay = 300ms;
    server.script("POST", "/api/agent/pair", {refused});
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/PairScreen.qml"), with(c)));
    ASSERT_TRUE(ui.type(QStringLiteral("codeField"), QStringLiteral("ABCD-EFGH")));
    ASSERT_TRUE(ui.type(QStringLiteral("nameField"), QStringLiteral("Desk")));
    ASSERT_TRUE(ui.click(QStringLiteral("pairButton")));
    // Checked right after the click with no wait: the button has to turn busy at once, with the
    // progress mark in place of its label.
    EXPECT_TRUE(ui.find(QStringLiteral("pairProgress")));
    EXPECT_FALSE(shows(QStringLiteral("Pair this device")));
    ASSERT_TRUE(ui.click(QStringLiteral("pairButton"))); // ignored while busy
    ASSERT_TRUE(spinUntil([&] { return !ui.find(QStringLiteral("pairProgress")); }));
    // Counted only after the progress mark is gone, so a request sent by the second press would
    // have had time to arrive.
    EXPECT_EQ(server.count("POST", "/api/agent/pair"), 1u);
    EXPECT_TRUE(shows(QStringLiteral("Pair this device")));
    QQuickItem* error = ui.item(QStringLiteral("pairError"));
    ASSERT_TRUE(error);
    // The screen may put its own words around the server's error, so only the server's part is
    // compared.
    EXPECT_TRUE(error->property("text").toString().contains(QStringLiteral("Invalid or expired code")));
}

TEST_F(ScreensTest, TheHomeScreenShowsMissingRootsNewDrivesAndTheBackgroundNote) {
    const QString stick = base + QStringLiteral("/stick");
    storePairing({docs, stick});
    AgentStatus running{AgentState::online, {}, QStringLiteral("list ✓"), 4, 120};
    running.missingRoots = {stick};
    const NewDrive drive{base + QStringLiteral("/card"), QStringLiteral("UUID-C"), QStringLiteral("CARD")};
    AgentController& c = background({running, {drive}});
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));

    EXPECT_TRUE(shows(QStringLiteral("New drive plugged in: CARD")));
    EXPECT_TRUE(shows(QStringLiteral("Connected")));
    EXPECT_TRUE(shows(QStringLiteral("Laptop · Home\nListed folder")));
    EXPECT_TRUE(ui.find(QStringLiteral("backgroundNote")));
    EXPECT_TRUE(shows(docs));
    EXPECT_TRUE(shows(QStringLiteral("Not plugged in. Anything sent to it waits until it’s back.")));
    EXPECT_FALSE(ui.find(QStringLiteral("nothingShared")));
    EXPECT_TRUE(
        shows(QStringLiteral("Indexed 120 items · 4 operations run\nOnly file names, sizes and dates are "
                             "sent to Pellomar — never file contents. Deleted items go to a recoverable "
                             "trash.")));
    QQuickItem* action = ui.item(QStringLiteral("statusActionButton"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->property("tip").toString(), QStringLiteral("Pause"));

    // The background program's status is read every second; a read that changes nothing keeps
    // the cards (and a press on one of their buttons) as they are.
    QPointer<QQuickItem> rootCard = ui.item(QStringLiteral("root1"));
    QPointer<QQuickItem> driveCard = ui.item(QStringLiteral("newDrive0"));
    ASSERT_TRUE(rootCard && driveCard);
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] { await(c.pollService()); });
    ui.settle();
    EXPECT_EQ(rootCard.data(), ui.item(QStringLiteral("root1")));
    EXPECT_EQ(driveCard.data(), ui.item(QStringLiteral("newDrive0")));

    ASSERT_TRUE(ui.click(QStringLiteral("notNowButton")));
    EXPECT_TRUE(spinUntil([&] { return !ui.find(QStringLiteral("newDrive0")); }));
    EXPECT_EQ(settings().knownVolumes(), QStringList{drive.serial});
}

// Names come from the server and the disk: one that looks like markup shows as it is written,
// and an image in it is never fetched.
TEST_F(ScreensTest, NamesThatLookLikeMarkupShowAsTheyAreWritten) {
    const QString tagged = base + QStringLiteral("/<b>stick</b>");
    storePairing({docs, tagged});
    AgentStatus running{
        AgentState::online, {}, QStringLiteral("<img src=\"http://192.0.2.1/x.png\">"), 4, 120};
    running.missingRoots = {tagged};
    const NewDrive drive{base + QStringLiteral("/card"), QStringLiteral("UUID-C"),
                         QStringLiteral("<i>CARD</i>")};
    AgentController& c = background({running, {drive}});
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));
    EXPECT_TRUE(shows(QStringLiteral("New drive plugged in: <i>CARD</i>")));
    EXPECT_TRUE(shows(tagged));
    EXPECT_EQ(ui.markupShownAsMarkup(), QStringList());
}

TEST_F(ScreensTest, CancellingTheUnpairDialogKeepsThePairing) {
    // Paired but sharing no folders: the status card then asks for folders and has no pause
    // button.
    storePairing({});
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));
    EXPECT_TRUE(shows(QStringLiteral("Choose folders to share")));
    EXPECT_FALSE(ui.find(QStringLiteral("statusActionButton")));
    EXPECT_TRUE(ui.find(QStringLiteral("nothingShared")));
    EXPECT_FALSE(ui.find(QStringLiteral("backgroundNote")));

    ASSERT_TRUE(ui.click(QStringLiteral("unpairButton")));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("unpairDialog")));
    EXPECT_TRUE(shows(QStringLiteral("Unpair this device?")));
    EXPECT_TRUE(shows(
        QStringLiteral("Pellomar will stop accessing this device. You can pair it again with a new code.")));
    ASSERT_TRUE(ui.click(QStringLiteral("cancelUnpairButton")));
    // The dialog takes a moment to close, so the test waits for its text to go instead of checking
    // once.
    EXPECT_TRUE(spinUntil([&] { return !shows(QStringLiteral("Unpair this device?")); }));
    EXPECT_TRUE(c.config());

    // The same again with Escape, which must count as cancelling and not as confirming.
    ASSERT_TRUE(ui.click(QStringLiteral("unpairButton")));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("unpairDialog")));
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !shows(QStringLiteral("Unpair this device?")); }));
    EXPECT_TRUE(c.config());
}

TEST_F(ScreensTest, CancellingTheFolderPickerChangesNothing) {
    storePairing({});
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));
    ASSERT_TRUE(ui.click(QStringLiteral("addFolderButton")));
    QObject* picker = nullptr;
    // The dialog object may exist before it is shown, so finding it is not enough; it also has to
    // be visible.
    ASSERT_TRUE(spinUntil([&] {
        picker = ui.find(QStringLiteral("folderDialog"));
        return picker && picker->property("visible").toBool();
    }));
    // The platform's dialog, in the home folder, with the places in its sidebar.
    auto* chooser = qobject_cast<FileChooser*>(picker);
    ASSERT_TRUE(chooser && chooser->dialog());
    EXPECT_EQ(chooser->dialog()->directory().absolutePath(), home);
    EXPECT_EQ(chooser->dialog()->fileMode(), QFileDialog::Directory);
    // value(0) yields an empty URL if the sidebar has no entries, so the check fails cleanly
    // instead of reading past the end.
    EXPECT_EQ(chooser->dialog()->sidebarUrls().value(0), QUrl::fromLocalFile(home));
    QMetaObject::invokeMethod(picker, "reject");
    // Nothing should happen after a rejected dialog, so a fixed pause gives an unwanted change
    // time to appear.
    ui.settle(200);
    EXPECT_TRUE(c.config()->roots.isEmpty());

    // Choosing a folder in the dialog shares it.
    ASSERT_TRUE(ui.click(QStringLiteral("addFolderButton")));
    // The chooser is the same object as before, but dialog() can be null until it opens again.
    ASSERT_TRUE(spinUntil([&] { return chooser->dialog() != nullptr; }));
    // The user opens the folder in the dialog and presses Choose.
    chooser->dialog()->setDirectory(docs);
    // QFileDialog keeps accept() protected, so it is called by name. In Directory mode with
    // nothing selected, the folder the dialog stands in is the choice.
    QMetaObject::invokeMethod(chooser->dialog(), "accept");
    EXPECT_TRUE(spinUntil([&] { return c.config()->roots == QStringList{docs}; }));
}

TEST_F(ScreensTest, WithoutStorageAccessTheSnackBarExplainsAndNoPickerOpens) {
    storePairing({});
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));
    auto* model = qobject_cast<HomeViewModel*>(ui.find(QStringLiteral("homeModel")));
    ASSERT_TRUE(model);
    // Replaces the platform's check with one that refuses. The lambda captures nothing, so its
    // coroutine has no captured state that could be gone when it resumes.
    model->setStorageAccessCheck([]() -> QCoro::Task<bool> { co_return false; });
    ASSERT_TRUE(ui.click(QStringLiteral("addFolderButton")));
    EXPECT_TRUE(spinUntil([&] {
        return shows(QStringLiteral(
            "Pellomar needs \"All files access\" to manage your files. Enable it in Settings."));
    }));
    // The picker is part of the screen even when it has not been opened, so the test wants it
    // present but hidden. By now the notice is up, which means the click has been dealt with.
    QObject* picker = ui.findAll(QStringLiteral("folderDialog")).value(0);
    ASSERT_TRUE(picker);
    EXPECT_FALSE(picker->property("visible").toBool());
}

// Every screen but the dashboard, with every card and dialog it can show: no visible text is an
// icon's name (the dashboard's toolbar once read "ARROW BACK" and "REFRESH").
TEST_F(ScreensTest, NoVisibleControlShowsAnIconNameAsText) {
    const QString stick = base + QStringLiteral("/stick");
    storePairing({docs, stick});
    LostPairing::remember(settings(), {base + QStringLiteral("/old")});
    // An offline agent with a message, a missing folder, a new drive and a remembered folder
    // together bring out as many cards as possible.
    AgentStatus running{AgentState::offline, QStringLiteral("Can't reach Pellomar")};
    running.missingRoots = {stick};
    const NewDrive drive{base + QStringLiteral("/card"), QStringLiteral("UUID-C"), QStringLiteral("CARD")};
    AgentController& c = background({running, {drive}});
    for (const int theme : {0, 1}) {
        // Each theme gets a fresh window. TearDown inspects only the member harness, so this one
        // is checked here at each stage.
        QuickHarness screens;
        ASSERT_TRUE(screens.loadWindow(
            QStringLiteral("qrc:/quillbox/qml/Main.qml"),
            {{QStringLiteral("controller"), QVariant::fromValue(&c)}, {QStringLiteral("theme"), theme}}));
        EXPECT_EQ(screens.iconNamesShownAsText(), QStringList()) << "start screen";
        ASSERT_TRUE(screens.click(QStringLiteral("connectButton")));
        screens.waitIdle();
        // The cards have to be on screen first; without them the icon check would pass with
        // nothing to look at.
        ASSERT_TRUE(screens.find(QStringLiteral("previousRoots")));
        ASSERT_TRUE(screens.find(QStringLiteral("newDrive0")));
        EXPECT_EQ(screens.iconNamesShownAsText(), QStringList()) << "home screen";
        ASSERT_TRUE(screens.click(QStringLiteral("stopSharingButton")));
        ASSERT_TRUE(screens.waitOpened(QStringLiteral("stopSharingDialog")));
        EXPECT_EQ(screens.iconNamesShownAsText(), QStringList()) << "stop sharing dialog";
        ASSERT_TRUE(screens.click(QStringLiteral("cancelStopSharingButton")));
    }
    // The dashboard screen is looked at in the web engine's tests.
}

TEST_F(ScreensTest, TheCodeFieldFormsTheCodeAsTheUserTypesAndItsHintGoesOnceItIsWellFormed) {
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/PairScreen.qml"), with(c)));
    ASSERT_TRUE(ui.type(QStringLiteral("codeField"), QStringLiteral("abcd")));
    QQuickItem* field = ui.item(QStringLiteral("codeField"));
    ASSERT_TRUE(field);
    // Letters are raised to upper case as they are typed, and four of them do not yet bring a
    // hyphen.
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD"));
    ui.keys(QStringLiteral("e"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD-E"));
    // The fifth letter also inserts the hyphen, so the cursor has to move by two, from 4 to 6.
    // Left at 5 it would put the next letter before the E.
    EXPECT_EQ(field->property("cursorPosition").toInt(), 6);
    // Five letters are too few, so this press brings up the hint that the rest of the test
    // watches.
    ASSERT_TRUE(ui.click(QStringLiteral("pairButton")));
    EXPECT_TRUE(ui.find(QStringLiteral("codeError")));
    ASSERT_TRUE(ui.click(QStringLiteral("codeField")));
    // The click puts the cursor wherever it lands; End makes sure the next letters are appended.
    QTest::keyClick(ui.window(), Qt::Key_End);
    ui.keys(QStringLiteral("fg"));
    EXPECT_TRUE(ui.find(QStringLiteral("codeError"))) << "still too short";
    ui.keys(QStringLiteral("h"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD-EFGH"));
    // The eighth letter clears the hint by itself, without another press of the button.
    EXPECT_FALSE(ui.find(QStringLiteral("codeError"))) << "well formed: the hint is gone";
    // Four presses remove H, G, F and E and leave the hyphen in place.
    QTest::keyClick(ui.window(), Qt::Key_Backspace);
    QTest::keyClick(ui.window(), Qt::Key_Backspace);
    QTest::keyClick(ui.window(), Qt::Key_Backspace);
    QTest::keyClick(ui.window(), Qt::Key_Backspace);
    ui.settle();
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD-"));
    // The hyphen must not be put back as soon as it is deleted, or the user could never erase past
    // it.
    QTest::keyClick(ui.window(), Qt::Key_Backspace);
    ui.settle();
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD"));
}

TEST_F(ScreensTest, ThePairScreenSaysWhyTheLastPairingEnded) {
    server.script("POST", "/api/agent/heartbeat", {Reply::json({{"error", "Unknown device"}}, 401)});
    storePairing({docs});
    AgentController& c = ready();
    // The refused heartbeat ends the pairing. The screen is loaded only afterwards, so the reason
    // must have been kept once the pairing itself was gone.
    ASSERT_TRUE(spinUntil([&] { return !c.config(); }));
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/PairScreen.qml"), with(c)));
    EXPECT_TRUE(ui.find(QStringLiteral("lostReason")));
    EXPECT_TRUE(shows(QStringLiteral("Disconnected")));
    EXPECT_TRUE(shows(QStringLiteral("This device was disconnected from Pellomar. Pair it again.")));
}

TEST_F(ScreensTest, StoppingToShareAFolderAsksFirst) {
    // This folder is created on disk, so its card is that of an ordinary shared folder and not of
    // a missing one.
    const QString other = base + QStringLiteral("/other");
    QDir().mkpath(other);
    storePairing({docs, other});
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));
    // Cards are numbered in the order of the stored folders, so root1 is the second one, other.
    QQuickItem* second = ui.item(QStringLiteral("root1"));
    ASSERT_TRUE(second);
    QQuickItem* stop = nullptr;
    // Each folder card has a button with this name, so the search stays inside the second card.
    // Looking through the whole window could return the first card's button and stop sharing the
    // wrong folder.
    for (QQuickItem* child : second->findChildren<QQuickItem*>(QStringLiteral("stopSharingButton"))) {
        stop = child;
    }
    ASSERT_TRUE(ui.click(stop));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("stopSharingDialog")));
    EXPECT_TRUE(shows(QStringLiteral("Stop sharing this folder?")));
    EXPECT_TRUE(shows(other + QStringLiteral("\n\nPellomar will no longer see or manage it. Nothing in the "
                                             "folder is deleted.")));
    ASSERT_TRUE(ui.click(QStringLiteral("cancelStopSharingButton")));
    EXPECT_TRUE(spinUntil([&] { return !shows(QStringLiteral("Stop sharing this folder?")); }));
    EXPECT_EQ(c.config()->roots, (QStringList{docs, other}));

    // Reuses the button found earlier, which also relies on the card not being rebuilt when the
    // dialog is cancelled.
    ASSERT_TRUE(ui.click(stop));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("stopSharingDialog")));
    ASSERT_TRUE(ui.click(QStringLiteral("confirmStopSharingButton")));
    // Only the confirmed folder goes; docs stays shared.
    EXPECT_TRUE(spinUntil([&] { return c.config()->roots == QStringList{docs}; }));
}

TEST_F(ScreensTest, TheSharingOptionsTurnChangesOffAndEditTheExcludedItems) {
    storePairing({docs});
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));
    ASSERT_TRUE(ui.click(QStringLiteral("shareOptionsButton")));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("shareOptionsDialog")));
    EXPECT_TRUE(shows(QStringLiteral("Nothing is excluded.")));

    ASSERT_TRUE(ui.click(QStringLiteral("serverMayChangeSwitch")));
    EXPECT_TRUE(spinUntil([&] { return c.config()->shareOf(docs).readOnly; }));
    EXPECT_TRUE(shows(QStringLiteral("Pellomar can list, preview and download, but change nothing.")));

    for (const QString& pattern : {QStringLiteral("node_modules/"), QStringLiteral("*.tmp")}) {
        ASSERT_TRUE(ui.type(QStringLiteral("exclusionField"), pattern));
        ASSERT_TRUE(ui.click(QStringLiteral("addExclusionButton")));
        EXPECT_TRUE(spinUntil([&] { return c.config()->shareOf(docs).excluded.contains(pattern); }));
    }
    EXPECT_TRUE(spinUntil(
        [&] { return shows(QStringLiteral("*.tmp")) && !shows(QStringLiteral("Nothing is excluded.")); }));
    EXPECT_TRUE(shows(QStringLiteral("Read-only · 2 exclusions")));

    // A comment is no pattern: the snack bar says why and nothing is stored.
    ASSERT_TRUE(ui.type(QStringLiteral("exclusionField"), QStringLiteral("# notes")));
    ASSERT_TRUE(ui.click(QStringLiteral("addExclusionButton")));
    EXPECT_TRUE(spinUntil([&] {
        return shows(
            QStringLiteral("A line starting with # is a comment (write \\# for a name that starts with #)"));
    }));

    QQuickItem* first = ui.item(QStringLiteral("exclusion0"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(ui.click(first->findChild<QQuickItem*>(QStringLiteral("removeExclusionButton"))));
    EXPECT_TRUE(spinUntil(
        [&] { return c.config()->shareOf(docs).excluded == QStringList{QStringLiteral("*.tmp")}; }));
    ASSERT_TRUE(ui.click(QStringLiteral("serverMayChangeSwitch")));
    EXPECT_TRUE(spinUntil([&] { return !c.config()->shareOf(docs).readOnly; }));
    EXPECT_EQ(settings().loadConfig()->shares, (SharesByRoot{{docs, {{QStringLiteral("*.tmp")}, false}}}));
}

TEST_F(ScreensTest, UnpairIsConfirmedWithAButtonInTheErrorColour) {
    storePairing({});
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadScreen(QStringLiteral("qrc:/quillbox/qml/HomeScreen.qml"), with(c)));
    ASSERT_TRUE(ui.click(QStringLiteral("unpairButton")));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("unpairDialog")));
    QQuickItem* confirm = ui.item(QStringLiteral("confirmUnpairButton"));
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->property("destructive").toBool());
    // The argument tells whether the palette is dark; this screen is loaded in its default light
    // theme.
    EXPECT_EQ(confirm->property("fill").value<QColor>(), ThemeColors::error(false));
    ASSERT_TRUE(ui.click(confirm));
    // Unpairing finishes some time after the click, so the test waits for the configuration to go.
    EXPECT_TRUE(spinUntil([&] { return !c.config(); }));
}

// The window follows the desktop's light or dark choice while it is open.
TEST_F(ScreensTest, TheWindowFollowsTheDesktopsColourScheme) {
    AgentController& c = ready();
    QObject* app = ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"), with(c));
    ASSERT_TRUE(app);
    // The window listens to the instance owned by its own engine, so a ColorScheme created here
    // would have no effect on it. The module, version and type name must match the registration,
    // or the lookup finds nothing.
    auto* scheme = ui.engine().singletonInstance<ColorScheme*>(qmlTypeId("Quillbox", 1, 0, "ColorScheme"));
    ASSERT_TRUE(scheme);
    EXPECT_FALSE(app->property("dark").toBool()) << "the offscreen palette is light";
    scheme->setPreference(ColorScheme::Preference::dark);
    ui.settle();
    EXPECT_TRUE(app->property("dark").toBool());
    QQuickItem* subtitle = nullptr;
    // Looks inside the connect button only, since other buttons may have a subtitle of the same
    // name.
    for (QQuickItem* item :
         ui.item(QStringLiteral("connectButton"))->findChildren<QQuickItem*>(QStringLiteral("subtitle"))) {
        subtitle = item;
    }
    ASSERT_TRUE(subtitle);
    // The item was already on screen, so a matching colour shows that its binding follows the
    // scheme without a reload.
    EXPECT_EQ(subtitle->property("color").value<QColor>(), ThemeColors::muted(true));
    // Going back to light shows that the change works both ways and that the dark colours do not
    // stick.
    scheme->setPreference(ColorScheme::Preference::light);
    ui.settle();
    EXPECT_FALSE(app->property("dark").toBool());
    EXPECT_EQ(subtitle->property("color").value<QColor>(), ThemeColors::muted(false));
}

} // namespace
