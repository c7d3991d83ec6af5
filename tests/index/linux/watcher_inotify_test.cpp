#include "index/linux/watcher_inotify.h"

#include "core/errors.h"
#include "files/file_system.h"
#include "index/watcher.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::FakeTimers;
using quillbox::test::spinFor;
using quillbox::test::spinUntil;

namespace {

// Creates the file without writing to it, so the tests expect a single "created" line, where
// writeFile also gives "modified". A failed ASSERT leaves only this helper; the calling test goes
// on.
void touch(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ::close(fd);
}

// The content is flushed and the file closed when the local QFile goes out of scope, so the write
// is complete on return. The default mode truncates an existing file, while Append keeps its
// content.
void writeFile(const QString& path, const QByteArray& content,
               QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile file(path);
    ASSERT_TRUE(file.open(mode)) << path.toStdString();
    file.write(content);
}

void rename(const QString& from, const QString& to) {
    // The leading :: picks the C library's function, which takes files and folders alike, over
    // this helper of the same name.
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
        << from.toStdString() << " -> " << to.toStdString();
}

void mkpath(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

// A real folder tree: "root" is watched, "outside" is beside it.
class WatchTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Event paths are compared with expected ones as plain text, so links in the temporary
        // path are resolved before anything is built from it.
        const QString base = QFileInfo(tmp.path()).canonicalFilePath();
        root = base + QStringLiteral("/root");
        // Being in the same temporary directory keeps both folders on one file system, which
        // rename needs to move between them.
        outside = base + QStringLiteral("/outside");
        mkpath(root);
        mkpath(outside);
    }

    QString at(const char* relative) const { return root + QLatin1Char('/') + QString::fromUtf8(relative); }

    QTemporaryDir tmp;
    QString root;
    QString outside;
};

// The threads of this process.
qsizetype threadCount() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

class InotifyWatchTest : public WatchTreeTest {
protected:
    // A subscription whose folders below the root are all watched.
    std::unique_ptr<InotifyWatch> start(std::optional<int> watchLimit = std::nullopt) {
        auto watch = startWalking(watchLimit);
        EXPECT_TRUE(spinUntil([&] { return watch->ready(); }, 10s));
        return watch;
    }

    // A subscription as its constructor leaves it: the walk below the root may still be running.
    std::unique_ptr<InotifyWatch> startWalking(std::optional<int> watchLimit = std::nullopt) {
        WatchSink sink;
        sink.onEvent = [this](const FileEvent& event) {
            events.push_back(event);
            if (onEvent) {
                onEvent();
            }
        };
        sink.onEnded = [this] { ++ended; };
        sink.onNotice = [this](const QString& text) {
            notices.append(text);
            if (onNotice) {
                onNotice();
            }
        };
        return std::make_unique<InotifyWatch>(root, std::move(sink), watchLimit);
    }

    // `width` folders in the root with `width` folders in each: "t0/u0" ... ; gives their number.
    int makeTree(int width) {
        for (int i = 0; i < width; ++i) {
            for (int j = 0; j < width; ++j) {
                mkpath(root + QStringLiteral("/t%1/u%2").arg(i).arg(j));
            }
        }
        return width + width * width;
    }

    // Runs the loop until no event has come for a moment.
    void settle() {
        // Starting one above the real count makes the loop run at least once. With no events, seen
        // goes from 1 to 0, one round of 100 ms passes and the loop stops; if two arrive in that
        // round, 0 differs from 2 and another follows. Thirty rounds, about three seconds, is the
        // cap under a steady stream.
        std::size_t seen = events.size() + 1;
        for (int round = 0; round < 30 && seen != events.size(); ++round) {
            seen = events.size();
            spinFor(100ms);
        }
    }

    // The events since the last call, one line each ("moved a/ -> b/": a trailing slash marks a
    // folder), repeats of one line in a row counted once.
    QStringList take() {
        settle();
        QStringList lines;
        for (const FileEvent& event : events) {
            // Indexed by the numeric value of the event's kind, so the order here must match the
            // enum's.
            static const char* const kinds[] = {"created", "modified", "deleted", "moved"};
            const QString suffix = event.isFolder ? QStringLiteral("/") : QString();
            QString line = QString::fromUtf8(kinds[static_cast<int>(event.kind)]) + QLatin1Char(' ') +
                           relative(event.path) + suffix;
            if (event.kind == FileEvent::Kind::moved) {
                line += QStringLiteral(" -> ") +
                        (event.destination ? relative(*event.destination) + suffix : QStringLiteral("(out)"));
            }
            // One write may be reported several times, which would make exact comparisons
            // unstable. Only neighbours are merged: created, modified, modified gives two lines,
            // but the same line after a different one is kept.
            if (lines.isEmpty() || lines.last() != line) {
                lines.append(line);
            }
        }
        events.clear();
        return lines;
    }

    // The slash is part of the tested prefix, so the root itself and a sibling such as "/t/root2"
    // keep their full path. With root "/t/root", "/t/root/d/a.txt" becomes "d/a.txt".
    QString relative(const QString& path) const {
        return path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path;
    }

    std::vector<FileEvent> events;
    std::function<void()> onEvent;
    std::function<void()> onNotice;
    int ended = 0;
    QStringList notices;
};

TEST_F(InotifyWatchTest, ReportsCreationChangeAndDeletionOfFiles) {
    EXPECT_TRUE(RootWatcher::supported());
    mkpath(at("d"));
    // Started after the folder is made, so its creation is not among the events.
    const auto watch = start();

    writeFile(at("d/a.txt"), "one");
    EXPECT_EQ(take(), (QStringList{"created d/a.txt", "modified d/a.txt"}));
    writeFile(at("d/a.txt"), "two", QIODevice::Append);
    EXPECT_EQ(take(), QStringList{"modified d/a.txt"});
    ASSERT_TRUE(QFile::remove(at("d/a.txt")));
    ASSERT_TRUE(QDir(at("d")).removeRecursively());
    EXPECT_EQ(take(), (QStringList{"deleted d/a.txt", "deleted d/"}));
    // Only the root is left: the watch on the deleted folder has been given up.
    EXPECT_EQ(watch->watchCount(), 1);
    EXPECT_EQ(ended, 0);
}

// A name that is not valid UTF-8 has no path to report, but its folder changed: it shows as a
// stand-in that names the folder, whatever happened to the item.
TEST_F(InotifyWatchTest, ANameThatIsNotUtf8StillTellsItsFolderChanged) {
    mkpath(at("sub"));
    const auto watch = start();
    const QByteArray bad = QFile::encodeName(at("sub")) + "/caf\xe9.txt";
    const int fd = ::creat(bad.constData(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(take(), QStringList{QStringLiteral("modified sub/\uFFFD")});
    ASSERT_EQ(::unlink(bad.constData()), 0);
    EXPECT_EQ(take(), QStringList{QStringLiteral("modified sub/\uFFFD")});
}

TEST_F(InotifyWatchTest, PairsMovesInsideTheTreeAndFollowsMovedFolders) {
    mkpath(at("x"));
    mkpath(at("y"));
    touch(at("a.txt"));
    const auto watch = start();

    // All four operations happen before the loop runs, so the watch learns of the folder's move
    // and of the file made at its new place in one go. The last line is right only if the path
    // kept for the moved folder is updated before the later event is resolved.
    rename(at("a.txt"), at("b.txt"));
    rename(at("b.txt"), at("x/b.txt"));
    rename(at("x"), at("y/x"));
    touch(at("y/x/new.txt"));
    EXPECT_EQ(take(), (QStringList{"moved a.txt -> b.txt", "moved b.txt -> x/b.txt", "moved x/ -> y/x/",
                                   "created y/x/new.txt"}));
    // The root, y and y/x: the moved folder keeps one watch and gains no second one.
    EXPECT_EQ(watch->watchCount(), 3);
}

TEST_F(InotifyWatchTest, AMoveOutIsAMoveWithoutDestinationAndAMoveInACreation) {
    mkpath(at("d/e"));
    const auto watch = start();
    EXPECT_EQ(watch->watchCount(), 3);

    // The kernel ties a watch to the folder itself and not to its path, so without removal the
    // watches on d and d/e would go on reporting from outside.
    rename(at("d"), outside + QStringLiteral("/d"));
    EXPECT_EQ(take(), QStringList{"moved d/ -> (out)"});
    EXPECT_EQ(watch->watchCount(), 1);
    touch(outside + QStringLiteral("/d/e/gone.txt"));
    EXPECT_EQ(take(), QStringList{}) << "no watch is left on the folder that went away";

    // What happens inside before its watches are in place is left to the scan of the new folder.
    rename(outside + QStringLiteral("/d"), at("back"));
    EXPECT_EQ(take(), QStringList{"created back/"});
    touch(at("back/e/here.txt"));
    EXPECT_EQ(take(), QStringList{"created back/e/here.txt"});
    EXPECT_EQ(watch->watchCount(), 3);
}

TEST_F(InotifyWatchTest, WatchesFoldersAsTheyAppear) {
    const auto watch = start();
    mkpath(at("n/a/b"));
    // The deepest folder must be watched before the file is made, or its creation could go
    // unreported.
    settle();
    touch(at("n/a/b/f.txt"));
    const QStringList lines = take();
    // Whether n/a and n/a/b are seen one by one depends on how soon the watch on their parent is
    // in place, so the lines between the first and the last are not checked.
    EXPECT_EQ(lines.first(), QStringLiteral("created n/"));
    EXPECT_EQ(lines.last(), QStringLiteral("created n/a/b/f.txt"));
    EXPECT_EQ(watch->watchCount(), 4);
}

TEST_F(InotifyWatchTest, NeverWatchesInsideFoldersTheIndexSkips) {
    mkpath(at(".quillbox-trash/1700000000000-old"));
    mkpath(at("d/$RECYCLE.BIN"));
    const auto watch = start();
    // The root and d; neither of the two skipped folders takes a watch.
    EXPECT_EQ(watch->watchCount(), 2);

    touch(at(".quillbox-trash/1700000000000-old/x.txt"));
    touch(at("d/$RECYCLE.BIN/y.txt"));
    mkpath(at(".Trash-1000/files"));
    touch(at(".Trash-1000/files/z.txt"));
    // The skipped folder's own creation is seen through the root's watch, but nothing from inside
    // it is.
    EXPECT_EQ(take(), QStringList{"created .Trash-1000/"});

    // A folder moved into the trash folder leaves the watched tree.
    mkpath(at("d/gone/sub"));
    settle();
    EXPECT_EQ(watch->watchCount(), 4);
    rename(at("d/gone"), at(".quillbox-trash/1700000000001-gone"));
    touch(at(".quillbox-trash/1700000000001-gone/sub/w.txt"));
    // The lines are dropped; the call is made to run the loop, so that the move is handled before
    // the count.
    take();
    EXPECT_EQ(watch->watchCount(), 2);
}

TEST_F(InotifyWatchTest, TheRootsDeletionOrMoveEndsTheSubscription) {
    mkpath(at("d"));
    {
        const auto watch = start();
        ASSERT_TRUE(QDir(root).removeRecursively());
        ASSERT_TRUE(spinUntil([&] { return ended == 1; }, 3s));
        // Gives a second end report time to arrive, so that the check for exactly one means
        // something.
        settle();
        EXPECT_EQ(ended, 1);
    }
    mkpath(root);
    ended = 0;
    {
        const auto watch = start();
        rename(root, outside + QStringLiteral("/moved"));
        ASSERT_TRUE(spinUntil([&] { return ended == 1; }, 3s));
    }
}

TEST_F(InotifyWatchTest, ALostEventQueueEndsTheSubscription) {
    const auto watch = start();
    // More events than the kernel queues (16384 by default) while nothing reads them.
    for (int i = 0; i < 17000; ++i) {
        touch(root + QStringLiteral("/f%1").arg(i));
    }
    // The loop first runs here, so the queue has already overflowed when reading starts. Events
    // are lost at that point and the watch's picture of the tree can't be relied on, hence an end
    // and not a gap.
    ASSERT_TRUE(spinUntil([&] { return ended == 1; }, 3s));
}

TEST_F(InotifyWatchTest, AtTheWatchLimitKeepsWhatItHasAndSaysSoOnce) {
    for (const char* folder : {"a", "b", "c", "d"}) {
        mkpath(at(folder));
    }
    const auto watch = start(3);
    // The limit counts the root too: root plus two of the four folders. The two left over share a
    // single notice.
    EXPECT_EQ(watch->watchCount(), 3);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("fs.inotify.max_user_watches")))
        << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(root));

    mkpath(at("e"));
    // The root's own watch still reports new entries, even though the new folder gets no watch and
    // causes no further notice.
    EXPECT_EQ(take(), QStringList{"created e/"});
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(ended, 0);
}

// The folders refused at the limit are known, each with everything below it, and follow what
// the watched folders see happen to them: a new folder refused too, a move, a deletion.
TEST_F(InotifyWatchTest, TheFoldersRefusedAtTheLimitAreKnownAndFollowTheirMovesAndDeletions) {
    for (const char* folder : {"a/in", "b/in", "c/in"}) {
        mkpath(at(folder));
    }
    const auto watch = start(2); // the root and one folder
    EXPECT_EQ(watch->watchLimit(), 2);
    QStringList unwatched = watch->unwatchedFolders();
    ASSERT_EQ(unwatched.size(), 3) << unwatched.join(QLatin1Char(' ')).toStdString();
    // The watched folder's own subfolder, and the two other trees whole.
    QString watchedTop;
    for (const char* top : {"a", "b", "c"}) {
        if (!unwatched.contains(at(top))) {
            watchedTop = at(top);
        }
    }
    ASSERT_FALSE(watchedTop.isEmpty());
    EXPECT_TRUE(unwatched.contains(watchedTop + QStringLiteral("/in")));
    unwatched.removeAll(watchedTop + QStringLiteral("/in"));
    ASSERT_EQ(unwatched.size(), 2);
    const QString moving = unwatched[0], deleting = unwatched[1];

    mkpath(at("d"));
    ASSERT_TRUE(QDir().rename(moving, at("moved")));
    ASSERT_TRUE(QDir(deleting).removeRecursively());
    settle();
    QStringList now = watch->unwatchedFolders();
    now.sort();
    QStringList expected{watchedTop + QStringLiteral("/in"), at("d"), at("moved")};
    expected.sort();
    EXPECT_EQ(now, expected);
}

// With no inotify instance to be had (here: no file descriptor left to this process) the root
// cannot be watched, and the user hears which setting to raise.
TEST_F(InotifyWatchTest, WithNoWatcherLeftTheRootIsUnwatchedAndTheUserIsTold) {
    // One watch and one failure made first: the sanitizers' checks of these types then need no file
    // of their own while the limit is tight.
    start().reset();
    EXPECT_FALSE(FileSystemError(QStringLiteral("Warm up"), root, EMFILE).message().isEmpty());
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    // dup returns the lowest free descriptor number, and the limit is one above the highest number
    // allowed. If 0 to 6 are open it returns 7, and a limit of 7 leaves no number to hand out.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = limits;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The outcome is kept in a flag and checked after the limit is restored, as reporting a
    // failure may itself need a descriptor. Catching the exception makes sure the restoring call
    // is reached.
    bool refused = false;
    try {
        start();
    } catch (const FileSystemError&) {
        refused = true;
    }
    ::setrlimit(RLIMIT_NOFILE, &limits);
    EXPECT_TRUE(refused);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("fs.inotify.max_user_instances")))
        << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(root));
}

TEST_F(InotifyWatchTest, ARootThatIsNoFolderCannotBeWatched) {
    touch(at("file"));
    for (const QString& path : {at("file"), at("missing")}) {
        // start reads the fixture's root, so it is pointed at the bad path first.
        root = path;
        EXPECT_THROW(start(), FileSystemError) << path.toStdString();
    }
}

TEST_F(InotifyWatchTest, MayBeDestroyedFromInsideItsSink) {
    auto watch = start();
    onEvent = [&] { watch.reset(); };
    // Both files exist before the loop runs, so the second event is already pending when the first
    // destroys the watch. It must not be delivered, which leaves a count of one.
    touch(at("one"));
    touch(at("two"));
    settle();
    EXPECT_EQ(events.size(), 1u);
}

// The folders below the root are watched on a thread of their own. Events wait in the kernel's queue
// until its watches are known, so none is dropped for an unknown watch or reported early, and a
// folder made while it runs is watched once, whether the walk or its creation event reached it.
TEST_F(InotifyWatchTest, ChangesMadeWhileTheFoldersAreBeingWatchedAreReportedOnceTheyAre) {
    const int folders = makeTree(30);
    const auto watch = startWalking();
    bool early = false;
    onEvent = [&] { early = early || !watch->ready(); };
    touch(at("f.txt"));
    mkpath(at("fresh/sub"));
    mkpath(at("t3/u4/new/deeper"));
    mkpath(at("t29/u29/last"));

    ASSERT_TRUE(spinUntil([&] { return watch->ready(); }, 10s));
    const QStringList meanwhile = take();
    EXPECT_FALSE(early) << "an event reached the sink before the watches below the root were known";
    EXPECT_TRUE(meanwhile.contains(QStringLiteral("created f.txt"))) << meanwhile.join(u'\n').toStdString();
    EXPECT_TRUE(meanwhile.contains(QStringLiteral("created fresh/"))) << meanwhile.join(u'\n').toStdString();
    EXPECT_EQ(watch->watchCount(), 1 + folders + 5);

    touch(at("fresh/sub/a"));
    touch(at("t3/u4/new/deeper/b"));
    touch(at("t29/u29/last/c"));
    touch(at("t17/u0/d"));
    rename(at("t17/u0"), at("t3/u4/new/u0"));
    touch(at("t3/u4/new/u0/e"));
    EXPECT_EQ(take(),
              (QStringList{"created fresh/sub/a", "created t3/u4/new/deeper/b", "created t29/u29/last/c",
                           "created t17/u0/d", "moved t17/u0/ -> t3/u4/new/u0/", "created t3/u4/new/u0/e"}));
    EXPECT_EQ(ended, 0);
}

TEST_F(InotifyWatchTest, AWatchLimitMetWhileTheFoldersAreBeingWatchedIsToldOnceFromTheLoop) {
    makeTree(30);
    const auto watch = startWalking(50);
    EXPECT_TRUE(notices.isEmpty()) << "told from inside the constructor";
    ASSERT_TRUE(spinUntil([&] { return watch->ready(); }, 10s));
    EXPECT_EQ(watch->watchCount(), 50);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("fs.inotify.max_user_watches")))
        << notices[0].toStdString();

    mkpath(at("more/sub"));
    EXPECT_EQ(take(), QStringList{"created more/"});
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(watch->watchCount(), 50);
    EXPECT_EQ(ended, 0);
}

// However the subscription goes while its folders are being watched, its thread is gone with it
// and nothing reaches the sink afterwards (the sanitizers see any use of what it freed).
TEST_F(InotifyWatchTest, MayBeDestroyedWhileItsFoldersAreBeingWatched) {
    makeTree(45);
    const qsizetype threadsBefore = threadCount();
    struct Case {
        const char* name;
        std::optional<int> watchLimit;
        bool fromEvent;
        bool fromNotice;
    };
    const Case cases[] = {
        {"at once", std::nullopt, false, false},
        {"from the first event", std::nullopt, true, false},
        {"from the limit's notice", 1000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        notices.clear();
        auto watch = startWalking(c.watchLimit);
        bool destroyed = false;
        const auto destroy = [&] {
            watch.reset();
            destroyed = true;
        };
        onEvent = c.fromEvent ? std::function<void()>(destroy) : nullptr;
        onNotice = c.fromNotice ? std::function<void()>(destroy) : nullptr;
        const QString name = QString::fromUtf8(c.name).replace(u' ', u'-');
        touch(at("t0/") + name);
        touch(root + QStringLiteral("/%1-1").arg(name));
        touch(root + QStringLiteral("/%1-2").arg(name));
        if (!c.fromEvent && !c.fromNotice) {
            destroy();
        }
        ASSERT_TRUE(spinUntil([&] { return destroyed; }, 10s));
        EXPECT_EQ(threadCount(), threadsBefore);
        spinFor(200ms); // for anything still queued to reach the sink, wrongly
        EXPECT_EQ(events.size(), c.fromEvent ? 1u : 0u);
        EXPECT_EQ(notices.size(), c.fromNotice ? 1 : 0);
        EXPECT_EQ(ended, 0);
    }
}

// The watcher on the real backend; the quiet period and restarts are fired by the test.
class RootWatcherOnInotifyTest : public WatchTreeTest {
protected:
    void SetUp() override {
        WatchTreeTest::SetUp();
        RootWatcherOptions options;
        options.timers = timers.factory();
        options.backend = [this](const QString& watched,
                                 WatchSink sink) -> std::unique_ptr<WatchSubscription> {
            auto inner = sink.onEvent;
            sink.onEvent = [this, inner](const FileEvent& event) {
                ++eventCount;
                inner(event);
            };
            auto subscription = startNativeWatch(watched, std::move(sink));
            latest = dynamic_cast<InotifyWatch*>(subscription.get());
            return subscription;
        };
        watcher = std::make_unique<RootWatcher>(
            [this](FolderChanges changes) { return receive(this, std::move(changes)); }, std::move(options));
    }

    // A static function with by-value parameters, because a coroutine keeps its parameters in its
    // own frame, whereas a capturing lambda's captures live in the lambda object and may be gone
    // first.
    static QCoro::Task<void> receive(RootWatcherOnInotifyTest* self, FolderChanges changes) {
        self->batches.push_back(std::move(changes));
        co_return;
    }

    // Works like the raw fixture's settle, but goes by the counter in the backend wrapper, since
    // the watcher hands over batches and not events.
    void settle() {
        int seen = eventCount + 1;
        for (int round = 0; round < 30 && seen != eventCount; ++round) {
            seen = eventCount;
            spinFor(100ms);
        }
    }

    bool quietPeriodOver() { return timers.fire(2000ms); }

    // Watches the root and waits until every folder below it is watched.
    void watchRoot() {
        latest = nullptr;
        watcher->watch({root});
        ASSERT_NE(latest, nullptr);
        ASSERT_TRUE(spinUntil([this] { return latest->ready(); }, 10s));
    }

    FakeTimers timers;
    InotifyWatch* latest = nullptr; // the subscription made last
    std::unique_ptr<RootWatcher> watcher;
    std::vector<FolderChanges> batches;
    int eventCount = 0;
};

TEST_F(RootWatcherOnInotifyTest, EditsAndRenamesBecomeChangedFoldersAndRemovedPaths) {
    mkpath(at("x"));
    mkpath(at("y"));
    watchRoot();

    for (int i = 0; i < 3; ++i) {
        writeFile(at("x/a.txt"), QByteArray::number(i));
    }
    settle();
    ASSERT_TRUE(quietPeriodOver());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (FolderChanges{{at("x")}, {}, {}}));

    rename(at("x/a.txt"), at("x/b.txt"));
    rename(at("x/b.txt"), at("y/b.txt"));
    ASSERT_TRUE(QFile::remove(at("y/b.txt")));
    touch(at("y/c.txt"));
    settle();
    ASSERT_TRUE(quietPeriodOver());
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1],
              (FolderChanges{{at("x"), at("y")}, {}, {at("x/a.txt"), at("x/b.txt"), at("y/b.txt")}}));
}

TEST_F(RootWatcherOnInotifyTest, AFolderWithManyFilesCopiedInIsOneNewFolder) {
    const QString source = outside + QStringLiteral("/photos");
    mkpath(source + QStringLiteral("/2024"));
    for (int i = 0; i < 500; ++i) {
        writeFile(source + QStringLiteral("/2024/img%1.jpg").arg(i), QByteArray(64, 'x'));
    }
    watchRoot();

    mkpath(at("photos/2024"));
    settle(); // the new folders are watched: the copies below are seen one by one
    for (int i = 0; i < 500; ++i) {
        const QString name = QStringLiteral("/2024/img%1.jpg").arg(i);
        ASSERT_TRUE(QFile::copy(source + name, at("photos") + name));
    }
    settle();
    EXPECT_GT(eventCount, 500);
    ASSERT_TRUE(quietPeriodOver());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (FolderChanges{{root}, {at("photos")}, {}}));
}

TEST_F(RootWatcherOnInotifyTest, ABurstTouchingTwoThousandFoldersIsHandedOverAtOnce) {
    for (int i = 0; i < 2000; ++i) {
        mkpath(root + QStringLiteral("/d%1").arg(i));
    }
    watchRoot();

    for (int i = 0; i < 2000; ++i) {
        touch(root + QStringLiteral("/d%1/new.txt").arg(i));
    }
    ASSERT_TRUE(spinUntil([&] { return !batches.empty(); }, 5s));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].folders.size(), 2000);
    EXPECT_EQ(batches[0].folders.first(), root + QStringLiteral("/d0"));
}

TEST_F(RootWatcherOnInotifyTest, ChangesInsideTheTrashFolderNeverAppear) {
    watchRoot();
    mkpath(at(".quillbox-trash"));
    settle();
    touch(at(".quillbox-trash/1700000000000-a.txt"));
    touch(at("desktop.ini"));
    settle();
    EXPECT_TRUE(timers.live().empty());

    // The agent's own delete: a move into the trash folder is a removal.
    touch(at("b.txt"));
    settle();
    ASSERT_TRUE(quietPeriodOver());
    rename(at("b.txt"), at(".quillbox-trash/1700000000001-b.txt"));
    settle();
    ASSERT_TRUE(quietPeriodOver());
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], (FolderChanges{{root}, {}, {at("b.txt")}}));
}

TEST_F(RootWatcherOnInotifyTest, ADeletedRootStaysUnwatchedUntilWatchedAgain) {
    touch(at("a.txt"));
    watchRoot();
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_TRUE(spinUntil([&] { return watcher->watchedRoots().isEmpty(); }, 3s));
    ASSERT_TRUE(quietPeriodOver());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (FolderChanges{{root}, {}, {at("a.txt")}}));

    ASSERT_TRUE(timers.fire(5000ms));
    EXPECT_TRUE(watcher->watchedRoots().isEmpty()) << "still missing after five seconds";

    mkpath(root);
    watchRoot();
    EXPECT_EQ(watcher->watchedRoots(), QStringList{root});
    touch(at("b.txt"));
    settle();
    ASSERT_TRUE(quietPeriodOver());
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], (FolderChanges{{root}, {}, {}}));
}

} // namespace
