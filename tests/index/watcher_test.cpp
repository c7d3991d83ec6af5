#include "index/watcher.h"

#include "core/errors.h"
#include "files/sandbox.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/printers.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::FakeTimers;
using quillbox::test::spinUntil;
using Kind = FileEvent::Kind;

namespace quillbox {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// FolderChanges and not in the anonymous one below. With it a failed comparison of two batches
// prints the three path lists.
inline void PrintTo(const FolderChanges& changes, std::ostream* out) {
    *out << "{folders: [" << changes.folders.join(QStringLiteral(", ")).toStdString() << "], newFolders: ["
         << changes.newFolders.join(QStringLiteral(", ")).toStdString() << "], removed: ["
         << changes.removed.join(QStringLiteral(", ")).toStdString() << "]}";
}
} // namespace quillbox

namespace {

// Both waits must equal the defaults of RootWatcherOptions, because make() leaves quietPeriod and
// restartDelay alone and the tests pick the timer to fire by its wait.
constexpr Milliseconds quiet{2000};
constexpr Milliseconds restartWait{5000};

// Subscriptions that deliver nothing by themselves: a test calls their sinks. A missing folder, or
// one the test refuses, cannot be watched.
class FakeBackend {
public:
    struct Subscription {
        QString root;
        WatchSink sink;
        bool cancelled = false;
        QStringList unwatched; // what it says the system would not watch
    };

    // The returned function keeps a pointer to this backend, which therefore has to outlive the
    // watcher. The fixture sees to that by declaring the backend before the watcher.
    WatchBackend backend() {
        return [this](const QString& root, WatchSink sink) -> std::unique_ptr<WatchSubscription> {
            // Thrown before anything is added to `made`, so the size of `made` counts successful
            // subscriptions only.
            if (refused.contains(root) || !QFileInfo(root).isDir()) {
                throw FileSystemError(QStringLiteral("Cannot watch folder"), root, ENOENT);
            }
            auto subscription = std::make_shared<Subscription>(Subscription{root, std::move(sink)});
            made.push_back(subscription);
            return std::make_unique<Handle>(subscription);
        };
    }

    // The live subscription of the root, or null.
    std::shared_ptr<Subscription> live(const QString& root) const {
        // A root that was restarted has an older cancelled entry and a newer one, so the cancelled
        // ones are passed over.
        for (const auto& subscription : made) {
            if (subscription->root == root && !subscription->cancelled) {
                return subscription;
            }
        }
        return nullptr;
    }

    // In order of creation and never shortened: made[0] stays the first subscription even after it
    // was cancelled.
    std::vector<std::shared_ptr<Subscription>> made;
    QSet<QString> refused;

private:
    class Handle final : public WatchSubscription {
    public:
        explicit Handle(std::shared_ptr<Subscription> subscription)
            : subscription_(std::move(subscription)) {}
        ~Handle() override { subscription_->cancelled = true; }
        QStringList unwatchedFolders() const override { return subscription_->unwatched; }
        std::optional<std::int64_t> watchLimit() const override {
            return subscription_->unwatched.isEmpty() ? std::nullopt : std::optional<std::int64_t>(8192);
        }

    private:
        std::shared_ptr<Subscription> subscription_;
    };
};

class RootWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Symbolic links in the temporary path are resolved once here, so all paths built by at()
        // start with the same spelling of the root.
        root = QFileInfo(tmp.path()).canonicalFilePath();
    }

    // Replaces any earlier watcher. Timers given by the test are kept, while the backend and the
    // notice callback are always those of the fixture.
    RootWatcher& make(RootWatcherOptions options = {}) {
        if (!options.timers) {
            options.timers = timers.factory();
        }
        options.backend = backend.backend();
        options.onNotice = [this](const QString& text) { notices.append(text); };
        // The lambda is no coroutine itself; it passes `this` on to a static one. Parameters are
        // copied into the coroutine frame, whereas captures would stay in the lambda and could
        // vanish with the watcher while a hand-over is still open.
        watcher = std::make_unique<RootWatcher>(
            [this](FolderChanges changes) { return receive(this, std::move(changes)); }, std::move(options));
        return *watcher;
    }

    // The change callback: records the batch, fails when told to, and holds the hand-over open
    // while `holding` is set.
    static QCoro::Task<void> receive(RootWatcherTest* self, FolderChanges changes) {
        // Recorded before the failure and the wait, so `batches` also counts hand-overs that fail
        // or are still open, while `finished` counts those that ran to the end.
        self->batches.push_back(std::move(changes));
        if (self->failNext) {
            // Reset before the throw, so exactly one hand-over fails. The exception ends up in the
            // returned task and reaches whoever awaits it.
            self->failNext = false;
            throw std::runtime_error("index call failed");
        }
        while (self->holding) {
            // Resumes from the event loop, so after clearing `holding` a test has to spin before
            // the hand-over can end.
            co_await QCoro::sleepFor(1ms);
        }
        ++self->finished;
    }

    // A path below the root ("." for the root itself); absolute paths are taken as they are.
    QString at(const QString& relative) const {
        // Lets a case name a path outside the root, such as "/elsewhere/a.txt".
        if (relative.startsWith(QLatin1Char('/'))) {
            return relative;
        }
        // Only the exact text "." gives the bare root. "./" becomes the root followed by "/./",
        // which the ignored-events test uses as a second spelling of the same folder.
        return relative == QLatin1String(".") ? root : root + QLatin1Char('/') + relative;
    }
    QStringList at(const QStringList& relatives) const {
        QStringList paths;
        for (const QString& relative : relatives) {
            paths.append(at(relative));
        }
        return paths;
    }

    // Without a destination the event carries nullopt; for a move this stands for an item that
    // left the tree. The path and the destination both go through at().
    FileEvent event(Kind kind, const char* path, bool isFolder = false,
                    const char* destination = nullptr) const {
        FileEvent made{kind, at(QString::fromUtf8(path)), isFolder, std::nullopt};
        if (destination != nullptr) {
            made.destination = at(QString::fromUtf8(destination));
        }
        return made;
    }

    // A trailing slash makes a folder, anything else an empty file with its parent folders:
    // "new/sub/x.txt" also creates "new" and "new/sub". A failed ASSERT here leaves only this
    // helper, not the calling test.
    void create(const QString& relative) {
        const QString path = at(relative);
        if (relative.endsWith(QLatin1Char('/'))) {
            ASSERT_TRUE(QDir().mkpath(path));
            return;
        }
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QString subfolder(const char* name) {
        const QString path = at(QString::fromUtf8(name));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        // mkpath also succeeds for a folder that exists, so the call can be repeated to bring a
        // deleted folder back.
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    std::size_t liveTimers() const { return timers.live().size(); }

    QTemporaryDir tmp;
    QString root;
    FakeTimers timers;
    FakeBackend backend;
    // Declared after the timers and the backend, so it is destroyed before them.
    std::unique_ptr<RootWatcher> watcher;
    std::vector<FolderChanges> batches;
    QStringList notices;
    bool failNext = false;
    bool holding = false;
    int finished = 0;
};

// Paths are relative to the root of the case and made absolute by at() when the expected batch is
// built.
struct CondenseCase {
    const char* name;
    std::vector<const char*> existing; // items present when the batch is made ("x/" is a folder)
    std::vector<std::tuple<Kind, const char*, bool, const char*>> events; // kind, path, folder, destination
    QStringList folders;
    QStringList newFolders;
    QStringList removed;
};

// A new folder shows up twice: its parent is a changed folder and it is itself a new folder.
// Created "new" gives folders {"."} and newFolders {"new"}, and the events for "new/a.txt" and
// "new/sub" add nothing more, because scanning "new" covers them.
TEST_F(RootWatcherTest, CondensesEventsIntoOneBatch) {
    const std::vector<CondenseCase> cases = {
        {"a created file changes its folder",
         {"a.txt"},
         {{Kind::created, "a.txt", false, nullptr}},
         {"."},
         {},
         {}},
        {"a modified file changes its folder; a modified folder changes nothing",
         {"d/"},
         {{Kind::modified, "d", true, nullptr}, {Kind::modified, "d/f.txt", false, nullptr}},
         {"d"},
         {},
         {}},
        {"a new folder with its contents is scanned whole",
         {"new/sub/x.txt", "new/a.txt"},
         {{Kind::created, "new", true, nullptr},
          {Kind::created, "new/a.txt", false, nullptr},
          {Kind::created, "new/sub", true, nullptr},
          {Kind::created, "new/sub/x.txt", false, nullptr},
          {Kind::modified, "new/sub/x.txt", false, nullptr}},
         {"."},
         {"new"},
         {}},
        {"only the outermost of nested new folders, even when the inner one came first",
         {"a/b/", "c/"},
         {{Kind::created, "a/b", true, nullptr},
          {Kind::created, "a", true, nullptr},
          {Kind::created, "c", true, nullptr},
          {Kind::modified, "other/f.txt", false, nullptr}},
         {".", "other"},
         {"a", "c"},
         {}},
        {"a rename within a folder",
         {"b.txt"},
         {{Kind::moved, "a.txt", false, "b.txt"}},
         {"."},
         {},
         {"a.txt"}},
        {"a folder moved to another folder",
         {"y/dir/"},
         {{Kind::moved, "x/dir", true, "y/dir"}},
         {"x", "y"},
         {"y/dir"},
         {"x/dir"}},
        {"a move out of the tree", {}, {{Kind::moved, "d/a.txt", false, nullptr}}, {"d"}, {}, {"d/a.txt"}},
        {"a move into the trash folder is a removal",
         {},
         {{Kind::moved, "a.txt", false, ".quillbox-trash/1700000000000-a.txt"}},
         {"."},
         {},
         {"a.txt"}},
        {"a move out of the trash folder arrives at its destination",
         {"back/"},
         {{Kind::moved, ".quillbox-trash/1700000000000-back", true, "back"}},
         {"."},
         {"back"},
         {}},
        {"created and deleted again is removed",
         {},
         {{Kind::created, "t.txt", false, nullptr}, {Kind::deleted, "t.txt", false, nullptr}},
         {"."},
         {},
         {"t.txt"}},
        {"deleted and created again is only a changed folder",
         {"t.txt"},
         {{Kind::deleted, "t.txt", false, nullptr}, {Kind::created, "t.txt", false, nullptr}},
         {"."},
         {},
         {}},
        {"a removed path that is a changed folder is not removed",
         {},
         {{Kind::deleted, "d", true, nullptr}, {Kind::created, "d/x.txt", false, nullptr}},
         {".", "d"},
         {},
         {}},
        {"paths are normalised",
         {},
         {{Kind::created, "d/./x/../a.txt", false, nullptr}, {Kind::deleted, "d//gone", false, nullptr}},
         {"d"},
         {},
         {"d/gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty folder of its own, so items left by one case cannot influence
        // the next.
        QTemporaryDir caseDir;
        // Has to be set before make() and event(), since at() builds every path from it.
        root = QFileInfo(caseDir.path()).canonicalFilePath();
        batches.clear();
        make().watch({root});
        // The fake backend reports nothing by itself, so creating these items after watch() adds
        // no events.
        for (const char* item : c.existing) {
            create(QString::fromUtf8(item));
        }
        for (const auto& [kind, path, isFolder, destination] : c.events) {
            watcher->add(event(kind, path, isFolder, destination));
        }
        ASSERT_TRUE(timers.fire(quiet));
        // However many events a case has, they share one quiet period and arrive as one batch.
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0], (FolderChanges{at(c.folders), at(c.newFolders), at(c.removed)}));
    }
}

TEST_F(RootWatcherTest, IgnoredEventsStartNothing) {
    const std::vector<std::pair<const char*, FileEvent>> cases = {
        {"inside the trash folder", event(Kind::created, ".quillbox-trash/1-a.txt")},
        {"the trash folder itself", event(Kind::created, ".quillbox-trash", true)},
        {"a part file of a download", event(Kind::modified, "d/.quillbox-part-a.bin")},
        {"desktop.ini", event(Kind::modified, "d/desktop.ini")},
        {"Thumbs.db", event(Kind::deleted, "Thumbs.db")},
        {"below a recycle bin", event(Kind::created, "$RECYCLE.BIN/S-1-5/x.txt")},
        {"below a desktop trash", event(Kind::moved, ".Trash-1000/files/a", true, ".Trash-1000/x")},
        {"outside every root", event(Kind::created, "/elsewhere/a.txt")},
        {"the root itself", event(Kind::modified, ".", true)},
        {"the root itself, spelt differently", event(Kind::created, "./", true)},
    };
    make().watch({root});
    for (const auto& [name, ignored] : cases) {
        SCOPED_TRACE(name);
        watcher->add(ignored);
        // A running timer is the first sign that an event was collected, so checking after each
        // event ties a failure to its case.
        EXPECT_EQ(liveTimers(), 0u);
    }
    // The second check: flush() would hand over anything that had been collected without starting
    // a timer.
    test::await(watcher->flush());
    EXPECT_TRUE(batches.empty());
}

TEST_F(RootWatcherTest, ExcludedItemsChangeNothingThatIsShared) {
    // The engine's predicate: the sandbox's reading of the root's ignore patterns.
    const auto sandbox = std::make_shared<const Sandbox>(
        QStringList{root}, SharesByRoot{{root,
                                         {{QStringLiteral("node_modules/"), QStringLiteral("*.tmp"),
                                           QStringLiteral("/Private/")},
                                          false}}});
    RootWatcherOptions options;
    options.excluded = [sandbox](const QString& path, bool isFolder) {
        return sandbox->excludes(path, isFolder);
    };
    make(std::move(options)).watch({root});
    const std::vector<std::pair<const char*, FileEvent>> dropped = {
        {"an excluded file", event(Kind::created, "work/a.tmp")},
        {"an excluded folder", event(Kind::created, "web/node_modules", true)},
        {"inside an excluded folder", event(Kind::modified, "web/node_modules/lib/x.js")},
        {"deleted inside an anchored one", event(Kind::deleted, "Private/tax.pdf")},
        {"moved between excluded names", event(Kind::moved, "a.tmp", false, "b.tmp")},
    };
    for (const auto& [name, ignored] : dropped) {
        SCOPED_TRACE(name);
        watcher->add(ignored);
        EXPECT_EQ(liveTimers(), 0u);
    }
    // A file that only looks like an excluded folder, an anchored name deeper down, and an item
    // moved out of an excluded place all count.
    watcher->add(event(Kind::created, "notes/node_modules"));
    watcher->add(event(Kind::created, "work/Private", true));
    watcher->add(event(Kind::moved, "draft.tmp", false, "final.txt"));
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].folders,
              at(QStringList{QStringLiteral("notes"), QStringLiteral("work"), QStringLiteral(".")}));
    EXPECT_EQ(batches[0].newFolders, at(QStringList{QStringLiteral("work/Private")}));
    EXPECT_TRUE(batches[0].removed.isEmpty());
}

TEST_F(RootWatcherTest, TheSkipRulesApplyOnlyBelowTheRoot) {
    EXPECT_TRUE(skippedBelow(QStringLiteral("/r"), QStringLiteral("/r/a/.quillbox-trash/b/c.txt")));
    // The name is matched without regard to case: THUMBS.DB is skipped just like Thumbs.db.
    EXPECT_TRUE(skippedBelow(QStringLiteral("/r"), QStringLiteral("/r/a/THUMBS.DB")));
    EXPECT_FALSE(skippedBelow(QStringLiteral("/r"), QStringLiteral("/r/a/b.txt")));
    // A shared root may itself sit in a folder whose name the index skips.
    EXPECT_FALSE(skippedBelow(QStringLiteral("/x/.Trash-1000/r"), QStringLiteral("/x/.Trash-1000/r/a.txt")));

    // The same rule seen from the watcher: the root lies below .Trash-1000, and a file in it still
    // has to start a batch.
    const QString shared = subfolder(".Trash-1000/r");
    make().watch({shared});
    watcher->add({Kind::created, shared + QStringLiteral("/a.txt"), false, std::nullopt});
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].folders, QStringList{shared});
}

// The events of a very deep tree, made and then removed folder by folder, are each taken at the
// cost of their own path: a walk up to the root for each of them costs the depth squared times the
// path's length (for 2,000 nested folders, minutes of a debug build on the event loop).
TEST_F(RootWatcherTest, TheEventsOfAVeryDeepTreeAreTakenOneFolderAtATime) {
    constexpr int depth = 2000;
    make().watch({root});
    QStringList chain;
    QString path = root;
    for (int i = 0; i < depth; ++i) {
        path += QStringLiteral("/d");
        chain.append(path);
    }
    for (const QString& folder : chain) {
        watcher->add({Kind::created, folder, true, std::nullopt});
    }
    for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder) {
        watcher->add({Kind::deleted, *folder, true, std::nullopt});
    }
    test::await(watcher->flush());
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.front().newFolders.first(), chain.first());
    const bool deepestRemoved = std::any_of(batches.begin(), batches.end(), [&](const FolderChanges& batch) {
        return batch.removed.contains(chain.last());
    });
    EXPECT_TRUE(deepestRemoved);
}

TEST_F(RootWatcherTest, EveryEventRestartsTheQuietPeriod) {
    make().watch({root});
    for (int i = 0; i < 3; ++i) {
        watcher->add(event(Kind::modified, "a.txt"));
    }
    // Three events start three timers of the full wait, and only the last is still alive: each
    // event ends the timer before it and begins the period anew.
    ASSERT_EQ(timers.started.size(), 3u);
    for (const auto& timer : timers.started) {
        EXPECT_EQ(timer->wait, quiet);
    }
    EXPECT_EQ(liveTimers(), 1u);
    EXPECT_TRUE(batches.empty());

    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (FolderChanges{{root}, {}, {}}));
    EXPECT_EQ(liveTimers(), 0u);
}

TEST_F(RootWatcherTest, HandsOverAtOnceWhenTwoThousandFoldersWereTouched) {
    make().watch({root});
    // The names d0 to d1998 are all different, so each event adds one changed folder, and 1999 of
    // them stay just below the limit.
    for (int i = 0; i < 1999; ++i) {
        watcher->add({Kind::modified, root + QStringLiteral("/d%1/f.txt").arg(i), false, std::nullopt});
    }
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(liveTimers(), 1u);

    // Changed and new folders count together.
    watcher->add(event(Kind::created, "new", true));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].folders.size(), 2000);
    EXPECT_EQ(batches[0].newFolders, QStringList{at(QStringLiteral("new"))});
    // The hand-over also ends the quiet timer that was still running; the next event starts a
    // fresh one.
    EXPECT_EQ(liveTimers(), 0u);

    watcher->add(event(Kind::modified, "a.txt"));
    EXPECT_EQ(liveTimers(), 1u);
}

TEST_F(RootWatcherTest, AHandOverInProgressPutsTheNextOneOff) {
    make().watch({root});
    holding = true;
    watcher->add(event(Kind::modified, "a/f.txt"));
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(watcher->busy());

    watcher->add(event(Kind::modified, "b/f.txt"));
    // Firing while the first hand-over is open delivers nothing. The event for b stays collected
    // and waits for the new timer.
    ASSERT_TRUE(timers.fire(quiet));
    EXPECT_EQ(batches.size(), 1u);
    ASSERT_EQ(liveTimers(), 1u) << "put off by another quiet period";
    EXPECT_EQ(timers.live()[0]->wait, quiet);

    holding = false;
    ASSERT_TRUE(spinUntil([&] { return !watcher->busy(); }));
    // The end of the first hand-over does not trigger the next; that still takes the quiet timer.
    EXPECT_EQ(batches.size(), 1u);
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], (FolderChanges{{at(QStringLiteral("b"))}, {}, {}}));
}

TEST_F(RootWatcherTest, AFailingHandOverIsDroppedAndTheNextOneWorks) {
    make().watch({root});
    failNext = true;
    watcher->add(event(Kind::modified, "a/f.txt"));
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 1u);
    // receive() throws before its first wait, so the hand-over is already over when fire() returns
    // and no spinning is needed.
    EXPECT_FALSE(watcher->busy());

    test::await(watcher->flush());
    EXPECT_EQ(batches.size(), 1u) << "the failed batch is not collected again";

    watcher->add(event(Kind::modified, "b/f.txt"));
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].folders, QStringList{at(QStringLiteral("b"))});
}

TEST_F(RootWatcherTest, WatchSubscribesToExactlyTheGivenRoots) {
    const QString a = subfolder("a");
    const QString b = subfolder("b");
    const QString c = subfolder("c");
    const QString d = subfolder("d");
    make();

    // The root given twice is subscribed once and keeps its first place.
    watcher->watch({a, b, a});
    EXPECT_EQ(watcher->watchedRoots(), (QStringList{a, b}));
    // Fetched now because live(a) finds nothing once a has been cancelled.
    const auto first = backend.live(a);

    watcher->watch({b, c});
    EXPECT_EQ(watcher->watchedRoots(), (QStringList{b, c}));
    EXPECT_TRUE(first->cancelled);
    // One subscription each for a, b and c; subscribing b again would have made it four.
    EXPECT_EQ(backend.made.size(), 3u) << "b kept its subscription";

    backend.refused.insert(d);
    // The backend throws for d. watch() goes on without it, and the next call that names d tries
    // again.
    watcher->watch({b, c, d});
    EXPECT_EQ(watcher->watchedRoots(), (QStringList{b, c}));
    backend.refused.clear();
    watcher->watch({b, c, d});
    EXPECT_EQ(watcher->watchedRoots(), (QStringList{b, c, d}));

    // Events of a root no longer watched are dropped.
    watcher->watch({b});
    watcher->add({Kind::created, a + QStringLiteral("/x.txt"), false, std::nullopt});
    EXPECT_EQ(liveTimers(), 0u);
}

// What no subscription watches: the folders a subscription was refused, with the system's limit,
// and the roots that could not be watched at all; not a root waiting for its restart, which is
// walked whole once it is watched again.
TEST_F(RootWatcherTest, UnwatchedNamesRefusedFoldersAndRootsButNotRestartingOnes) {
    const QString a = subfolder("a");
    const QString b = subfolder("b");
    const QString c = subfolder("c");
    backend.refused.insert(c);
    make().watch({a, b, c});
    UnwatchedFolders unwatched = watcher->unwatched();
    EXPECT_EQ(unwatched.folders, QStringList{c});
    EXPECT_EQ(unwatched.watchLimit, std::nullopt);

    backend.live(a)->unwatched = {a + QStringLiteral("/deep")};
    unwatched = watcher->unwatched();
    EXPECT_EQ(unwatched.folders, (QStringList{c, a + QStringLiteral("/deep")}));
    EXPECT_EQ(unwatched.watchLimit, 8192);

    backend.live(a)->sink.onEnded();
    unwatched = watcher->unwatched();
    EXPECT_EQ(unwatched.folders, QStringList{c});

    watcher->watch({b});
    EXPECT_TRUE(watcher->unwatched().folders.isEmpty());
}

TEST_F(RootWatcherTest, AnEndedSubscriptionIsRestartedAfterFiveSecondsWhenItsRootIsThere) {
    const QString a = subfolder("a");
    const QString b = subfolder("b");
    make().watch({a, b});

    const WatchSink sink = backend.live(a)->sink;
    sink.onEnded();
    EXPECT_EQ(watcher->watchedRoots(), QStringList{b});
    EXPECT_TRUE(backend.made[0]->cancelled);
    ASSERT_EQ(liveTimers(), 1u);
    EXPECT_EQ(timers.live()[0]->wait, restartWait);

    ASSERT_TRUE(timers.fire(restartWait));
    // A restarted root goes to the end of the list, so a now follows b.
    EXPECT_EQ(watcher->watchedRoots(), (QStringList{b, a}));
    EXPECT_EQ(backend.made.size(), 3u);
    // What happened while nobody listened is found by walking the whole root again.
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 1u);
    // The root itself is listed as a new folder, which asks for a full scan. No parent is listed
    // as changed, unlike for a folder that was created.
    EXPECT_EQ(batches[0], (FolderChanges{{}, {a}, {}}));

    // Gone when the five seconds are over: unwatched until watch() names it again.
    backend.live(a)->sink.onEnded();
    ASSERT_TRUE(QDir(a).removeRecursively());
    // The backend throws for the missing folder, so the number of subscriptions stays at three and
    // a is given up.
    ASSERT_TRUE(timers.fire(restartWait));
    EXPECT_EQ(watcher->watchedRoots(), QStringList{b});
    EXPECT_EQ(backend.made.size(), 3u);
    watcher->watch({a, b});
    EXPECT_EQ(watcher->watchedRoots(), QStringList{b});
    subfolder("a");
    watcher->watch({a, b});
    EXPECT_EQ(watcher->watchedRoots(), (QStringList{b, a}));

    // An ended subscription ends only once.
    const WatchSink stale = backend.live(b)->sink;
    stale.onEnded();
    stale.onEnded();
    // Only the restart timer of b runs; the second call on the same sink starts no other.
    EXPECT_EQ(liveTimers(), 1u);
}

TEST_F(RootWatcherTest, WatchSettlesAPendingRestart) {
    const QString a = subfolder("a");
    make().watch({a});

    backend.live(a)->sink.onEnded();
    // Naming the root again subscribes at once and ends the restart timer, so no second
    // subscription follows later. No quiet timer is started either, unlike after a restart.
    watcher->watch({a});
    EXPECT_EQ(watcher->watchedRoots(), QStringList{a});
    EXPECT_EQ(liveTimers(), 0u) << "watched again at once";

    backend.live(a)->sink.onEnded();
    watcher->watch({});
    EXPECT_EQ(liveTimers(), 0u) << "no longer wanted";
    EXPECT_TRUE(watcher->watchedRoots().isEmpty());
}

TEST_F(RootWatcherTest, StopEndsSubscriptionsAndTimersAndKeepsWhatWasCollected) {
    const QString a = subfolder("a");
    const QString b = subfolder("b");
    make().watch({a, b});
    backend.live(b)->sink.onEnded(); // b waits for its restart
    watcher->add({Kind::modified, a + QStringLiteral("/f.txt"), false, std::nullopt});
    // One timer is the restart of b, the other the quiet period for the change in a.
    ASSERT_EQ(liveTimers(), 2u);

    test::await(watcher->stop());
    EXPECT_EQ(liveTimers(), 0u);
    EXPECT_TRUE(watcher->watchedRoots().isEmpty());
    for (const auto& subscription : backend.made) {
        EXPECT_TRUE(subscription->cancelled);
    }
    EXPECT_TRUE(batches.empty());

    // stop() hands nothing over by itself. A later flush() still delivers the change in a, so
    // stopping first and flushing afterwards loses nothing.
    test::await(watcher->flush());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].folders, QStringList{a});
}

TEST_F(RootWatcherTest, TheUserIsToldOnce) {
    const QString a = subfolder("a");
    const QString b = subfolder("b");
    make().watch({a, b});
    backend.live(a)->sink.onNotice(QStringLiteral("first"));
    backend.live(b)->sink.onNotice(QStringLiteral("second"));
    // The limit holds for the whole watcher and not for each root: the notice from b is dropped
    // because a already gave one.
    EXPECT_EQ(notices, QStringList{QStringLiteral("first")});
}

TEST_F(RootWatcherTest, AHandOverOutlivesItsWatcher) {
    make().watch({root});
    holding = true;
    watcher->add(event(Kind::modified, "a.txt"));
    ASSERT_TRUE(timers.fire(quiet));
    ASSERT_EQ(batches.size(), 1u);

    watcher.reset();
    EXPECT_TRUE(backend.made[0]->cancelled);
    holding = false;
    // The open hand-over refers to the fixture and not to the watcher, so it can finish alone.
    // Waiting for it also keeps the fixture alive until the coroutine has stopped using it.
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
}

TEST_F(RootWatcherTest, RunsOnTheEventLoopsTimers) {
    RootWatcherOptions options;
    // Set by the test, so make() does not put the fake timers in. The short periods keep the
    // waiting down.
    options.timers = realTimers();
    options.quietPeriod = 20ms;
    options.restartDelay = 20ms;
    make(options).watch({root});

    holding = true;
    watcher->add(event(Kind::modified, "a/f.txt"));
    ASSERT_TRUE(spinUntil([&] { return batches.size() == 1; }, 2s));
    watcher->add(event(Kind::modified, "b/f.txt"));
    // 100 ms cover several quiet periods of 20 ms, so the second batch comes due more than once
    // while the first is held.
    test::spinFor(100ms); // put off again and again while the first batch is open
    EXPECT_EQ(batches.size(), 1u);
    holding = false;
    ASSERT_TRUE(spinUntil([&] { return batches.size() == 2; }, 2s));
    EXPECT_EQ(batches[1].folders, QStringList{at(QStringLiteral("b"))});

    backend.live(root)->sink.onEnded();
    EXPECT_TRUE(watcher->watchedRoots().isEmpty());
    // The root folder still exists, so the restart succeeds without another call to watch().
    ASSERT_TRUE(spinUntil([&] { return !watcher->watchedRoots().isEmpty(); }, 2s));
}

} // namespace
