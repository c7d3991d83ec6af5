// A user's way through the window against the scripted server: pair, share a folder, pause,
// resume and unpair, all by clicks and typing.
#include "ui/support/controller_fixture.h"
#include "ui/support/quick_harness.h"

#include "support/event_loop.h"

#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

// Holds the window next to the fixture's controller and scripted server, and fails a test that
// leaves any warnings in the harness, even if its own checks passed.
class AppFlowTest : public ControllerFixture {
protected:
    // The order matters: closing first lets warnings raised on the way out be counted, and the
    // window, which uses the controller, is gone before the base fixture is torn down.
    void TearDown() override {
        ui.close();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(QLatin1Char('\n')).toStdString();
        ControllerFixture::TearDown();
    }

    // A missing label reads as empty text, so a wait that polls this while pages change goes on
    // waiting instead of following a null pointer.
    QString statusLabel() {
        QQuickItem* label = ui.item(QStringLiteral("statusLabel"));
        return label ? label->property("text").toString() : QString();
    }

    QuickHarness ui;
};

TEST_F(AppFlowTest, PairShareAFolderPauseResumeAndUnpair) {
    scriptPairing();
    AgentController& c = ready();
    ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"),
                              {{QStringLiteral("controller"), QVariant::fromValue(&c)}}));
    ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
    ui.waitIdle();

    // The name field holds the device's default name; the user replaces it.
    ASSERT_TRUE(ui.type(QStringLiteral("codeField"), QStringLiteral("wxyz-2345")));
    ASSERT_TRUE(ui.click(QStringLiteral("nameField")));
    QTest::keyClick(ui.window(), Qt::Key_A, Qt::ControlModifier); // typing replaces the selection
    ui.keys(QStringLiteral("Study PC"));
    ASSERT_TRUE(ui.click(QStringLiteral("pairButton")));
    ASSERT_TRUE(spinUntil([&] { return ui.find(QStringLiteral("unpairButton")) != nullptr; }))
        << "the Connect page turns into the home screen";
    const Json pairing = server.requests("POST", "/api/agent/pair").front().json();
    EXPECT_EQ(pairing["code"], "WXYZ-2345") << "as the field shows it";
    EXPECT_EQ(pairing["name"], "Study PC");
    EXPECT_EQ(statusLabel(), QStringLiteral("Choose folders to share"));

    // The home folder is offered as a one-tap share, which asks first.
    ASSERT_TRUE(ui.click(QStringLiteral("chip:") + home));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("shareDialog")));
    ASSERT_TRUE(ui.click(QStringLiteral("confirmShareButton")));
    ASSERT_TRUE(
        spinUntil([&] { return !ui.find(QStringLiteral("shareDialog"))->property("visible").toBool(); }));
    ui.waitIdle();
    ASSERT_TRUE(spinUntil([&] { return statusLabel() == QStringLiteral("Connected"); }));
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{home});
    EXPECT_FALSE(ui.find(QStringLiteral("chip:") + home)) << "a shared folder is not offered again";
    EXPECT_EQ(server.requests("POST", "/api/agent/heartbeat").front().header("authorization"),
              "Bearer tok-7");

    ASSERT_TRUE(ui.click(QStringLiteral("statusActionButton")));
    ASSERT_TRUE(spinUntil([&] { return statusLabel() == QStringLiteral("Paused"); }));
    EXPECT_TRUE(settings().loadConfig()->paused);
    const size_t beats = server.count("POST", "/api/agent/heartbeat");

    ASSERT_TRUE(ui.click(QStringLiteral("statusActionButton")));
    ASSERT_TRUE(spinUntil([&] { return statusLabel() == QStringLiteral("Connected"); }));
    EXPECT_FALSE(settings().loadConfig()->paused);
    EXPECT_GT(server.count("POST", "/api/agent/heartbeat"), beats);

    // The arrow beside the pause button pauses for a while.
    ASSERT_TRUE(ui.click(QStringLiteral("pauseMenuButton")));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("pauseMenu")));
    ASSERT_TRUE(ui.click(QStringLiteral("pauseChoice0")));
    const QDateTime inAnHour = QDateTime::currentDateTime().addSecs(3600);
    ASSERT_TRUE(spinUntil([&] { return statusLabel().startsWith(QStringLiteral("Paused until ")); }));
    ASSERT_TRUE(settings().loadConfig()->pausedUntil);
    EXPECT_LE(std::abs(settings().loadConfig()->pausedUntil->secsTo(inAnHour)), 60);
    EXPECT_EQ(statusLabel(),
              QStringLiteral("Paused until ") +
                  settings().loadConfig()->pausedUntil->toLocalTime().toString(QStringLiteral("HH:mm")));
    EXPECT_FALSE(ui.find(QStringLiteral("pauseMenuButton"))) << "paused: only Resume";
    ASSERT_TRUE(ui.click(QStringLiteral("statusActionButton")));
    ASSERT_TRUE(spinUntil([&] { return statusLabel() == QStringLiteral("Connected"); }));
    EXPECT_FALSE(settings().loadConfig()->pausedUntil);

    ASSERT_TRUE(ui.click(QStringLiteral("unpairButton")));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("unpairDialog")));
    ASSERT_TRUE(ui.click(QStringLiteral("confirmUnpairButton")));
    ASSERT_TRUE(spinUntil([&] { return ui.find(QStringLiteral("codeField")) != nullptr; }))
        << "back to the pair screen in place";
    EXPECT_FALSE(c.config());
    EXPECT_FALSE(settings().loadConfig());
    EXPECT_FALSE(settings().readToken());

    ASSERT_TRUE(ui.click(QStringLiteral("backButton")));
    ui.waitIdle();
    QQuickItem* connect = ui.item(QStringLiteral("connectButton"));
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->property("subtitle").toString(),
              QStringLiteral("Connect this computer to your Pellomar account"));
}

} // namespace
