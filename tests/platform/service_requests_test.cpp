// The background program's socket: a cancel and its answer, and what is not a request.
#include "platform/service_requests.h"

#include "support/environment.h"
#include "support/event_loop.h"

#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

class ServiceRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
        QDir().mkpath(QFileInfo(ServiceRequests::address()).path());
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
};

TEST_F(ServiceRequestsTest, ACancelIsAnsweredAndWithoutAListenerNothingIs) {
    EXPECT_FALSE(await(ServiceRequests::cancelTransfer(QStringLiteral("t-1"), 500ms))) << "nobody listens";

    QStringList asked;
    ServiceRequests requests([&](const QString& id) {
        asked.append(id);
        return id == QStringLiteral("t-1");
    });
    ASSERT_TRUE(requests.listen()) << requests.failure().toStdString();
    EXPECT_TRUE(await(ServiceRequests::cancelTransfer(QStringLiteral("t-1"), 2000ms)));
    EXPECT_FALSE(await(ServiceRequests::cancelTransfer(QStringLiteral("t-2"), 2000ms)));
    // Ids that cannot be one line are never sent.
    EXPECT_FALSE(await(ServiceRequests::cancelTransfer(QStringLiteral("t-1\ncancel t-1"), 2000ms)));
    EXPECT_FALSE(await(ServiceRequests::cancelTransfer(QString(), 2000ms)));
    EXPECT_FALSE(await(ServiceRequests::cancelTransfer(QString(300, QLatin1Char('x')), 2000ms)));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("t-1"), QStringLiteral("t-2")}));
}

// Anything but a cancel line is cut off unanswered: another request, a line too long, a cancel
// of nothing.
TEST_F(ServiceRequestsTest, WhatIsNotARequestIsCutOffUnanswered) {
    int asked = 0;
    ServiceRequests requests([&](const QString&) {
        ++asked;
        return true;
    });
    ASSERT_TRUE(requests.listen());
    for (const QByteArray& sent : {QByteArray("raise\n"), QByteArray("cancel \n"), QByteArray(400, 'c'),
                                   QByteArray("cancel ") + QByteArray(300, 'x') + "\n"}) {
        SCOPED_TRACE(sent.left(20).toStdString());
        QLocalSocket socket;
        socket.connectToServer(ServiceRequests::address());
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(sent);
        socket.flush();
        EXPECT_TRUE(spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 2000ms));
        EXPECT_TRUE(socket.readAll().isEmpty());
    }
    EXPECT_EQ(asked, 0);
}

} // namespace
