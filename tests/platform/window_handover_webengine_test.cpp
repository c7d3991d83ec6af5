// The built window program as real processes (offscreen) in an isolated user's session: the
// first start is the session's window, later ones and the tray bring it forward.
#include "platform/window_handover.h"

#include "support/environment.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

class WindowHandoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
        env.set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
        env.set("DBUS_SESSION_BUS_ADDRESS",
                QStringLiteral("unix:path=") + temp.filePath(QStringLiteral("no-bus")));
        env.set("PELLOMAR_SERVER_URL", QStringLiteral("http://127.0.0.1:9"));
    }

    void TearDown() override {
        for (const auto& window : windows) {
            if (window->state() != QProcess::NotRunning) {
                window->kill();
                window->waitForFinished(10000);
            }
        }
    }

    QProcess* start(const QStringList& arguments = {}) {
        auto& window = windows.emplace_back(std::make_unique<QProcess>());
        window->setProcessChannelMode(QProcess::MergedChannels);
        window->start(QStringLiteral(QUILLBOX_WINDOW_PROGRAM), arguments);
        EXPECT_TRUE(window->waitForStarted(10000));
        return window.get();
    }

    // Waits until the session's window answers; its process id.
    static std::optional<qint64> waitForWindow() {
        for (int tries = 0; tries < 300; ++tries) {
            if (auto pid = WindowHandover::raiseRunning(1s)) {
                return pid;
            }
            QThread::msleep(100);
        }
        return std::nullopt;
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
    std::vector<std::unique_ptr<QProcess>> windows;
};

TEST_F(WindowHandoverTest, ALaterStartBringsTheFirstWindowForwardAndEnds) {
    QProcess* first = start();
    ASSERT_EQ(waitForWindow(), first->processId()) << first->readAll().constData();

    // Something that is no request is turned away, and the window keeps answering.
    QLocalSocket stray;
    stray.connectToServer(WindowHandover::address());
    ASSERT_TRUE(stray.waitForConnected(5000));
    stray.write(QByteArray(200, 'x') + "\n");
    stray.waitForBytesWritten(5000);
    EXPECT_TRUE(stray.state() == QLocalSocket::UnconnectedState || stray.waitForDisconnected(5000));

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains(
        QStringLiteral("Quillbox is open already (process %1)").arg(first->processId()).toUtf8()));

    // The tray's "Open Quillbox" asks the same way, and its "Transfers" names the screen; a screen
    // the window does not have is no request.
    EXPECT_EQ(WindowHandover::raiseRunning(5s), first->processId());
    EXPECT_EQ(WindowHandover::raiseRunning(5s, QStringLiteral("transfers")), first->processId());
    EXPECT_EQ(WindowHandover::raiseRunning(2s, QStringLiteral("settings")), std::nullopt);
    QProcess* third = start({QStringLiteral("--transfers")});
    ASSERT_TRUE(third->waitForFinished(30000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(WindowHandoverTest, TheSocketOfAWindowThatCrashedIsTakenOver) {
    QProcess* crashed = start();
    ASSERT_EQ(waitForWindow(), crashed->processId()) << crashed->readAll().constData();
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(WindowHandover::address())); // left behind

    // Nobody holds the lock: the tray starts a window instead of waiting for one.
    EXPECT_EQ(WindowHandover::raiseRunning(5s), std::nullopt);
    QProcess* next = start();
    EXPECT_EQ(waitForWindow(), next->processId()) << next->readAll().constData();
}

TEST_F(WindowHandoverTest, HelpAndVersionPrintWithoutADisplayAndExit) {
    env.unset("QT_QPA_PLATFORM");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    const struct {
        const char* argument;
        const char* printed;
    } cases[] = {
        {"--help", "Usage: quillbox [--transfers | --help | --version]"},
        {"-h", "Usage: quillbox"},
        {"--version", "quillbox "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        QProcess* run = start({QString::fromLatin1(c.argument)});
        ASSERT_TRUE(run->waitForFinished(10000));
        EXPECT_EQ(run->exitCode(), 0);
        EXPECT_TRUE(run->readAll().startsWith(c.printed));
    }
    EXPECT_FALSE(QFile::exists(WindowHandover::address()));
}

} // namespace
