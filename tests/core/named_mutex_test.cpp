/*
 * Checks that NamedMutex::guard runs an action under a lock file named after the lock, and that it
 * still runs the action when the lock cannot be had. The lock is watched from outside guard:
 * heldByAnyone tries to take it through a new descriptor, and startHolder has a child process hold
 * it. The child runs the NamedMutexChild test and signals through a ready file once it is inside
 * guard. The fixture gives the tests a temporary place for the user folders.
 */
#include "core/named_mutex.h"

#include "support/child_process.h"
#include "support/environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

const QString holderTest = QStringLiteral("NamedMutexChild.Role");

// Whether some open file description holds the lock file of a name, asked from a new one.
bool heldByAnyone(const QString& name) {
    const QByteArray path =
        QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/quillbox/" + name + ".lock");
    // Without O_CREAT the question leaves no file behind, and a missing file counts as not held.
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // flock locks belong to the open file description, so this new one conflicts even with a lock
    // held by the same process. If the attempt succeeds, the close below gives the lock back at
    // once.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    // A child process that takes the lock and keeps it until it is killed.
    std::unique_ptr<ChildProcess> startHolder(const QString& name) {
        const QString ready = temp.filePath(QStringLiteral("holding-") + name);
        auto child = std::make_unique<ChildProcess>(
            holderTest, QStringLiteral("hold"),
            std::map<QString, QString>{{QStringLiteral("QB_TEST_LOCK"), name},
                                       {QStringLiteral("QB_TEST_READY"), ready}});
        QElapsedTimer waited;
        waited.start();
        // A child that exits early ends the wait too, so its output is reported without sitting
        // out the 20 seconds.
        while (!QFileInfo::exists(ready) && child->running() && waited.elapsed() < 20000) {
            QThread::msleep(5);
        }
        EXPECT_TRUE(QFileInfo::exists(ready)) << child->output().toStdString();
        return child;
    }

    // Members are destroyed in reverse order, so env goes first, while the folder it was given
    // still exists.
    QTemporaryDir temp;
    ScopedEnvironment env;
};

// Runs only as the child of the tests above.
TEST(NamedMutexChild, Role) {
    // In a normal run of the whole suite there is no role, and the test must not sleep for two
    // minutes.
    if (childRole().isEmpty()) {
        GTEST_SKIP() << "helper of the multi-process tests";
    }
    NamedMutex::guard(qEnvironmentVariable("QB_TEST_LOCK"), [] {
        // The file is made inside the action, so the parent cannot see it before guard has
        // finished trying for the lock.
        QFile(qEnvironmentVariable("QB_TEST_READY")).open(QIODevice::WriteOnly);
        // The parent normally kills the child long before this; the limit ends a child whose
        // parent died first.
        QThread::sleep(120);
    });
}

TEST_F(NamedMutexTest, GuardHoldsTheLockInAPrivateFolderAndReleasesItOnEveryWayOut) {
    bool held = false;
    NamedMutex::guard(QStringLiteral("QuillboxSettings"),
                      [&] { held = heldByAnyone(QStringLiteral("QuillboxSettings")); });
    EXPECT_TRUE(held);
    EXPECT_FALSE(heldByAnyone(QStringLiteral("QuillboxSettings")));

    const QFileInfo folder(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillbox"));
    EXPECT_TRUE(folder.isDir());
    // QFile permissions use one hex digit per class, so 0x0077 covers the rights of group and
    // others.
    EXPECT_EQ(folder.permissions() & 0x0077, 0) << "the lock folder is private";

    // The exception must reach the caller unchanged, and the lock must be free again afterwards.
    EXPECT_THROW(NamedMutex::guard(QStringLiteral("QuillboxSettings"),
                                   [] { throw std::runtime_error("action failed"); }),
                 std::runtime_error);
    EXPECT_FALSE(heldByAnyone(QStringLiteral("QuillboxSettings")));
}

TEST_F(NamedMutexTest, DifferentNamesDoNotExcludeEachOther) {
    bool innerRan = false;
    QElapsedTimer timer;
    timer.start();
    NamedMutex::guard(QStringLiteral("QuillboxVolumes"), [&] {
        NamedMutex::guard(QStringLiteral("QuillboxSettings"),
                          [&] { innerRan = heldByAnyone(QStringLiteral("QuillboxVolumes")); });
    });
    EXPECT_TRUE(innerRan);
    // If both names shared one lock, the inner guard would wait its full time and then run anyway.
    // innerRan alone would not show that, so the time is checked too.
    EXPECT_LT(timer.elapsed(), NamedMutex::maxWait.count());
}

TEST_F(NamedMutexTest, ALockHeldElsewhereDelaysTheActionByTheWaitOnlyAndStaysWithItsHolder) {
    auto holder = startHolder(QStringLiteral("QuillboxSettings"));
    QElapsedTimer timer;
    timer.start();
    bool ran = false;
    NamedMutex::guard(QStringLiteral("QuillboxSettings"), [&] { ran = true; });
    const auto waited = timer.elapsed();
    EXPECT_TRUE(ran);
    // The lower bound allows 50 ms for timer inaccuracy, the upper one 3 seconds for a busy
    // machine.
    EXPECT_GE(waited, NamedMutex::maxWait.count() - 50);
    EXPECT_LT(waited, NamedMutex::maxWait.count() + 3000);
    EXPECT_TRUE(holder->running());
    EXPECT_TRUE(heldByAnyone(QStringLiteral("QuillboxSettings")))
        << "the holder's lock was not taken from it";
}

TEST_F(NamedMutexTest, AHolderThatDiedLeavesTheLockFree) {
    auto holder = startHolder(QStringLiteral("QuillboxSettings"));
    holder->kill();
    // Started after the kill, so only the guard is timed.
    QElapsedTimer timer;
    timer.start();
    bool owned = false;
    NamedMutex::guard(QStringLiteral("QuillboxSettings"),
                      [&] { owned = heldByAnyone(QStringLiteral("QuillboxSettings")); });
    // That the action ran is not enough, since guard also runs it without the lock; it must have
    // run while the lock was held.
    EXPECT_TRUE(owned);
    EXPECT_LT(timer.elapsed(), NamedMutex::maxWait.count()) << "no wait for a dead holder";
}

TEST_F(NamedMutexTest, ExistsTellsWhetherTheBackgroundProgramHoldsItsLock) {
    EXPECT_FALSE(NamedMutex::exists()) << "nobody made it yet";
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillbox")))
        << "asking creates nothing";

    auto holder = startHolder(QStringLiteral("QuillboxAgentService"));
    EXPECT_TRUE(NamedMutex::exists());
    EXPECT_TRUE(NamedMutex::exists()) << "asking does not disturb the holder";
    holder->kill();
    // The system drops a flock lock when its holder dies, but the file stays. The answer must
    // therefore come from the lock and not from the file.
    EXPECT_FALSE(NamedMutex::exists());

    // A lock file left behind by an earlier run is not a running program either.
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                  QStringLiteral("/quillbox/QuillboxAgentService.lock")));
    EXPECT_FALSE(NamedMutex::exists());
}

TEST_F(NamedMutexTest, ALockFolderThatIsNotTheUsersOwnIsNotUsed) {
    // Someone put a link where the lock folder goes: the action still runs, and nothing is
    // created behind the link.
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(
        QFile::link(elsewhere, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillbox")));
    bool ran = false;
    NamedMutex::guard(QStringLiteral("QuillboxSettings"), [&] { ran = true; });
    EXPECT_TRUE(ran);
    // An empty target shows that guard did not follow the link to make its lock file there.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(NamedMutex::exists());
}

TEST_F(NamedMutexTest, NamesThatAreNotPlainRunUnprotectedAndCreateNothingOutsideTheFolder) {
    for (const QString& name : {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(""),
                                QStringLiteral(".hidden")}) {
        bool ran = false;
        NamedMutex::guard(name, [&] { ran = true; });
        EXPECT_TRUE(ran) << name.toStdString();
    }
    // From the quillbox folder, "../escape" plus ".lock" would land here, one level up.
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/escape.lock")));
}

} // namespace
