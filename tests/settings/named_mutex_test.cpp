/*
 * Tests named locks that work between processes through flock on files in a private folder under
 * XDG_RUNTIME_DIR. guard() runs an action under a lock but goes ahead without it after a limited
 * wait or when the lock cannot be made; tryHold() never waits and returns an owner object,
 * nothing, or an error. exists() asks about the background program's lock alone. Holders and
 * probes run as child processes of this same test program, steered by a role and environment
 * variables, and signal by ready file or exit code.
 */
#include "settings/named_mutex.h"

#include "core/errors.h"

#include "support/child_process.h"
#include "support/environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// Must match the suite and test name of the holder's TEST below.
const QString holderTest = QStringLiteral("NamedMutexChild.Role");

// Whether some open file description holds the lock file of a name, asked from a new one.
bool heldByAnyone(const QString& name) {
    const QByteArray path =
        QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/quillbox/" + name + ".lock");
    // Opened without O_CREAT, so asking never creates the lock file; a file that is missing or
    // cannot be opened counts as not held.
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // flock belongs to the open file description, so this new one conflicts even with a lock held
    // by the same process. That lets a test ask from inside its own guard(). If the lock is
    // obtained here, closing the descriptor gives it up again.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Redirects the user folders, XDG_RUNTIME_DIR among them, so that locks of programs really running
// on the machine do not disturb the tests.
class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    // A child process that takes the lock and keeps it until it is killed.
    std::unique_ptr<ChildProcess> startHolder(const QString& name) {
        // The child makes this file from inside the guarded action, so its appearance means that
        // the lock step is over. The lock's name is part of it, which keeps the signals for
        // different locks apart.
        const QString ready = temp.filePath(QStringLiteral("holding-") + name);
        auto child = std::make_unique<ChildProcess>(
            holderTest, QStringLiteral("hold"),
            std::map<QString, QString>{{QStringLiteral("QB_TEST_LOCK"), name},
                                       {QStringLiteral("QB_TEST_READY"), ready}});
        QElapsedTimer waited;
        waited.start();
        // Ends early if the child dies, so a broken child costs no 20 s; the check after the loop
        // then shows its output.
        while (!QFileInfo::exists(ready) && child->running() && waited.elapsed() < 20000) {
            QThread::msleep(5);
        }
        EXPECT_TRUE(QFileInfo::exists(ready)) << child->output().toStdString();
        return child;
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
};

// Runs only as the child of the tests above.
TEST(NamedMutexChild, Role) {
    if (childRole().isEmpty()) {
        GTEST_SKIP() << "helper of the multi-process tests";
    }
    NamedMutex::guard(qEnvironmentVariable("QB_TEST_LOCK"), [] {
        // Opening for writing is enough to create the empty signal file; the temporary QFile
        // closes it at once.
        QFile(qEnvironmentVariable("QB_TEST_READY")).open(QIODevice::WriteOnly);
        // Outlasts the waits in the tests, so the lock is not given up while a parent still relies
        // on it.
        QThread::sleep(120);
    });
}

TEST_F(NamedMutexTest, GuardHoldsTheLockInAPrivateFolderAndReleasesItOnEveryWayOut) {
    bool held = false;
    // The lock is looked at from within the action and again after it, to show that it spans just
    // the action.
    NamedMutex::guard(QStringLiteral("QuillboxSettings"),
                      [&] { held = heldByAnyone(QStringLiteral("QuillboxSettings")); });
    EXPECT_TRUE(held);
    EXPECT_FALSE(heldByAnyone(QStringLiteral("QuillboxSettings")));

    const QFileInfo folder(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillbox"));
    EXPECT_TRUE(folder.isDir());
    // In Qt's permission digits 0x0077 stands for all rights of the group and of others.
    EXPECT_EQ(folder.permissions() & 0x0077, 0) << "the lock folder is private";

    // The exception must reach the caller, and the lock must be free afterwards just as after a
    // normal return.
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
        // The inner action checks the outer lock, so both are held at that moment. Had the inner
        // guard() waited for the outer one, the time check below would show it.
        NamedMutex::guard(QStringLiteral("QuillboxSettings"),
                          [&] { innerRan = heldByAnyone(QStringLiteral("QuillboxVolumes")); });
    });
    EXPECT_TRUE(innerRan);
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
    // Both limits matter: 50 ms of tolerance below for timer rounding, so that a guard() that does
    // not wait is noticed, and 3 s above for a busy machine, so that one that waits for the
    // holder's 120 s is too.
    EXPECT_GE(waited, NamedMutex::maxWait.count() - 50);
    EXPECT_LT(waited, NamedMutex::maxWait.count() + 3000);
    EXPECT_TRUE(holder->running());
    EXPECT_TRUE(heldByAnyone(QStringLiteral("QuillboxSettings")))
        << "the holder's lock was not taken from it";
}

TEST_F(NamedMutexTest, AHolderThatDiedLeavesTheLockFree) {
    auto holder = startHolder(QStringLiteral("QuillboxSettings"));
    // The kernel drops an flock when the last descriptor of its open file description closes,
    // which happens when the process ends; no clean-up by the holder is needed.
    holder->kill();
    QElapsedTimer timer;
    timer.start();
    bool owned = false;
    NamedMutex::guard(QStringLiteral("QuillboxSettings"),
                      [&] { owned = heldByAnyone(QStringLiteral("QuillboxSettings")); });
    EXPECT_TRUE(owned);
    EXPECT_LT(timer.elapsed(), NamedMutex::maxWait.count()) << "no wait for a dead holder";
}

TEST_F(NamedMutexTest, ExistsTellsWhetherTheBackgroundProgramHoldsItsLock) {
    EXPECT_FALSE(NamedMutex::exists()) << "nobody made it yet";
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillbox")))
        << "asking creates nothing";

    // This is the name exists() asks about, so the holder must take exactly this one; a lock under
    // another name would not be seen.
    auto holder = startHolder(QStringLiteral("QuillboxAgentService"));
    EXPECT_TRUE(NamedMutex::exists());
    EXPECT_TRUE(NamedMutex::exists()) << "asking does not disturb the holder";
    holder->kill();
    EXPECT_FALSE(NamedMutex::exists());

    // A lock file left behind by an earlier run is not a running program either.
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                  QStringLiteral("/quillbox/QuillboxAgentService.lock")));
    // The lock file stays on disk after its holder has gone, so its presence says nothing: what
    // counts is whether somebody holds the lock on it.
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
    // guard() prefers running the action without a lock to not running it, so the action is
    // expected to run although the folder is refused.
    NamedMutex::guard(QStringLiteral("QuillboxSettings"), [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(NamedMutex::exists());
}

TEST_F(NamedMutexTest, NamesThatAreNotPlainRunUnprotectedAndCreateNothingOutsideTheFolder) {
    // A name becomes part of a path, so one with a slash or a leading dot is refused. "../escape"
    // would otherwise turn into quillbox/../escape.lock, a file beside the lock folder, which is
    // what the last check looks for.
    for (const QString& name : {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(""),
                                QStringLiteral(".hidden")}) {
        bool ran = false;
        NamedMutex::guard(name, [&] { ran = true; });
        EXPECT_TRUE(ran) << name.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/escape.lock")));
}

} // namespace

namespace {

const QString probeTest = QStringLiteral("NamedMutexProbeChild.Role");

// What a probing child saw, as its exit code: 1 when exists() answered true, plus 2 when it could
// take the background program's lock itself.
enum ProbeSeen { sawHeld = 1, couldTake = 2 };

// Runs only as the child of the tests below: "probe" looks at the background program's lock,
// "sleep" just runs for a while.
TEST(NamedMutexProbeChild, Role) {
    const QString role = childRole();
    if (role.isEmpty()) {
        GTEST_SKIP() << "helper of the multi-process tests";
    }
    if (role == QStringLiteral("sleep")) {
        QThread::sleep(120);
        return;
    }
    // Asked before tryHold(), because a lock this process took itself would count as held.
    int seen = NamedMutex::exists() ? sawHeld : 0;
    // The returned object is a temporary that ends with the condition, so a lock taken here is
    // given up again at once.
    if (NamedMutex::tryHold(QString::fromLatin1(mutex_names::agentService))) {
        seen |= couldTake;
    }
    // Exits directly so that the exit code carries the answer and not the test result. A lock held
    // elsewhere gives 1 and a free one 2.
    std::exit(seen);
}

// Asking from another process matters because the test itself is the holder; a check made here
// alone would not show what other programs see.
int probeFromAnotherProcess() {
    ChildProcess probe(probeTest, QStringLiteral("probe"));
    EXPECT_TRUE(probe.waitForExit());
    return probe.exitCode();
}

TEST_F(NamedMutexTest, TryHoldKeepsTheLockForItsLifetimeAndOtherProcessesSeeIt) {
    const QString name = QString::fromLatin1(mutex_names::agentService);
    {
        std::optional<HeldMutex> held = NamedMutex::tryHold(name);
        ASSERT_TRUE(held);
        EXPECT_TRUE(NamedMutex::exists());
        EXPECT_EQ(probeFromAnotherProcess(), sawHeld) << "seen as running, and not taken twice";

        // Moving hands the lock over without a gap.
        HeldMutex moved = std::move(*held);
        // What is left in the optional after the move no longer owns the lock, so destroying it
        // must not release it. The lock goes when the new owner ends with the block.
        held.reset();
        EXPECT_TRUE(NamedMutex::exists());
    }
    EXPECT_FALSE(NamedMutex::exists());
    // Nobody holds the lock any more, so the probe sees it free and can take it: 2, without the 1.
    EXPECT_EQ(probeFromAnotherProcess(), couldTake);
}

TEST_F(NamedMutexTest, TryHoldGivesNothingAtOnceWhileAnotherProcessHoldsTheLock) {
    const QString name = QString::fromLatin1(mutex_names::agentService);
    auto holder = startHolder(name);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(NamedMutex::tryHold(name));
    // Far below the 120 s the holder sleeps; an unsuccessful try is an ordinary answer here and no
    // error.
    EXPECT_LT(timer.elapsed(), 1000) << "no waiting for the holder";
    EXPECT_TRUE(holder->running());

    holder->kill();
    EXPECT_TRUE(NamedMutex::tryHold(name)) << "a holder that died leaves it free";
}

TEST_F(NamedMutexTest, AProgramStartedWhileTheLockIsHeldDoesNotKeepIt) {
    const QString name = QString::fromLatin1(mutex_names::agentService);
    auto held = NamedMutex::tryHold(name);
    ASSERT_TRUE(held);
    ChildProcess child(probeTest, QStringLiteral("sleep"));
    ASSERT_TRUE(child.running());
    // A child shares the open file description of any descriptor it inherits, and the lock lasts
    // until all copies are closed. The descriptor must therefore not survive the start of another
    // program, or the sleeping child would keep the lock after this reset.
    held.reset();
    EXPECT_FALSE(NamedMutex::exists()) << "the child inherited the lock";
}

TEST_F(NamedMutexTest, TryHoldRaisesWhenTheLockCannotBeMade) {
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(
        QFile::link(elsewhere, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillbox")));
    // Here guard() would run its action regardless, but tryHold() must tell "cannot be made" from
    // "held by another", for which it returns nothing.
    EXPECT_THROW(NamedMutex::tryHold(QString::fromLatin1(mutex_names::agentService)), FileSystemError);
    EXPECT_THROW(NamedMutex::tryHold(QStringLiteral("../escape")), FileSystemError);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

} // namespace
