#include "index/indexer.h"

#include "core/agent_model.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/index_requests.h"
#include "support/printers.h"
#include "support/system_folders.h"
#include "support/test_server.h"
#include "support/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillbox;
using quillbox::test::await;
using quillbox::test::q;
using quillbox::test::readFile;
using quillbox::test::Reply;
using quillbox::test::TestServer;
using quillbox::test::writeFile;

namespace {

std::string s(const QString& text) {
    return text.toStdString();
}

// Sets access and modification time alike, and on a link changes the link itself. ASSERT_EQ only
// leaves this helper, so a failure marks the test as failed but the caller runs on.
void setMtime(const QString& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

const char* indexPattern = "/api/agent/index";

class IndexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = QFileInfo(tmp.path()).canonicalFilePath();
        // The last reply of a script is repeated for later requests, so this single one answers a
        // walk of any length.
        server.script("POST", indexPattern, {Reply::json({{"ok", true}})});
    }

    Indexer makeIndexer(IndexerOptions options = {}, QStringList roots = {}) {
        if (roots.isEmpty()) {
            roots = {root};
        }
        const auto clock = std::make_shared<test::FakeClock>();
        clock->onSleep = [waits = waits](Milliseconds d) {
            waits->push_back(d.count());
            return test::FakeClock::ended();
        };
        options.clock = clock;
        return Indexer(std::make_shared<AgentApi>(server.url(), q("token")), std::make_shared<Sandbox>(roots),
                       std::move(options));
    }

    std::vector<Json> bodies() const {
        std::vector<Json> result;
        for (const auto& request : server.requests("POST", indexPattern)) {
            result.push_back(request.json());
        }
        return result;
    }

    // Every entry path of every request, relative to the root ("." for the root itself).
    QStringList indexedPaths() const { return quillbox::test::indexedPaths(server, root); }

    QTemporaryDir tmp;
    QString root;
    TestServer server;
    std::shared_ptr<std::vector<std::int64_t>> waits = std::make_shared<std::vector<std::int64_t>>();
};

TEST_F(IndexerTest, ASingleFileIsOneRequestWithItsEntry) {
    const QString file = root + q("/Notes/report.txt");
    writeFile(file, "12345");
    // The nine digits of nanoseconds are cut to six, not rounded: .123456789 is expected as
    // .123456.
    setMtime(file, 1614834367, 123456789); // 2021-03-04T05:06:07.123456789Z
    Indexer indexer = makeIndexer();

    EXPECT_EQ(await(indexer.indexPath(file)), 1);

    const std::vector<Json> sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    const Json expected = {
        {"path", s(file)},
        {"parentPath", s(root + q("/Notes"))},
        {"name", "report.txt"},
        {"isFolder", false},
        {"sizeBytes", 5},
        {"mimeType", "text/plain"},
        {"modifiedAt", "2021-03-04T05:06:07.123456Z"},
    };
    EXPECT_EQ(sent[0]["entries"].dump(), Json::array({expected}).dump());
    EXPECT_TRUE(QRegularExpression(q("^\\d{20}-[0-9a-f]{8}$"))
                    .match(fromUtf8(sent[0]["scanId"].get<std::string>()))
                    .hasMatch())
        << sent[0]["scanId"];
    // No folder was listed, so there is none to report as complete.
    EXPECT_FALSE(sent[0].contains("completedDirs"));
}

TEST_F(IndexerTest, FolderEntriesAndTheRootEntry) {
    QDir().mkpath(root + q("/Photos"));
    setMtime(root + q("/Photos"), 1700000000, 0);
    writeFile(root + q("/data.unknownextension"), "abc");
    Indexer indexer = makeIndexer();

    // Counts the root itself, Photos and the data file.
    EXPECT_EQ(await(indexer.indexPath(root, false)), 3);
    const Json entries = bodies().at(0)["entries"];
    std::map<std::string, Json> byName;
    for (const Json& entry : entries) {
        byName[entry["name"].get<std::string>()] = entry;
    }
    // The walk starts with the path it was given, so that entry comes first. Being a shared root,
    // it has no parent to name.
    const Json& rootEntry = entries.at(0);
    EXPECT_EQ(rootEntry["path"], s(root));
    EXPECT_TRUE(rootEntry["parentPath"].is_null());
    EXPECT_EQ(rootEntry["name"], s(QFileInfo(root).fileName()));
    // A folder is sent with size 0 and no MIME type, whatever size the file system gives for it.
    EXPECT_EQ(byName["Photos"].dump(), Json({{"path", s(root + q("/Photos"))},
                                             {"parentPath", s(root)},
                                             {"name", "Photos"},
                                             {"isFolder", true},
                                             {"sizeBytes", 0},
                                             {"mimeType", nullptr},
                                             {"modifiedAt", "2023-11-14T22:13:20.000Z"}})
                                           .dump());
    EXPECT_TRUE(byName["data.unknownextension"]["mimeType"].is_null());
    EXPECT_EQ(byName["data.unknownextension"]["sizeBytes"], 3);
}

// Each request body is byte for byte the value-based body of the same entries (entryFor), over
// names that JSON escapes or UTF-8 spells in several bytes, a shared root inside another and
// several batches.
TEST_F(IndexerTest, RequestBodiesAreTheEntriesOfEveryItemByteForByte) {
    const QStringList names = {q("say \"hi\".txt"),
                               q("back\\slash"),
                               q("tab\there"),
                               q("line\nbreak.md"),
                               q("bell\x01\x1f.bin"),
                               q("caf\xc3\xa9.jpg"),
                               q("\xf0\x9f\x98\x80 smile.png"),
                               q("del\x7f.pdf")};
    for (const QString& name : names) {
        writeFile(root + q("/") + name);
        // The awkward name is used both inside a folder name with quotes of its own and as the
        // file in it, so parent paths need escaping too.
        writeFile(root + q("/folder \"") + name + q("\"/") + name, "abc");
    }
    writeFile(root + q("/inner root/x.txt"));
    IndexerOptions options;
    options.batchSize = 7;
    Indexer indexer = makeIndexer(options, {root, root + q("/inner root")});
    // The sum is 1 + 3 * 8 + 2 = 27: the root, then a file, a folder and the file inside it for
    // each of the eight names, then the inner root and its file. At seven entries a batch that
    // takes at least four requests.
    EXPECT_EQ(await(indexer.indexPath(root)), 1 + 3 * names.size() + 2);

    const auto requests = server.requests("POST", indexPattern);
    ASSERT_GE(requests.size(), 4u);
    for (const auto& request : requests) {
        const Json sent = request.json();
        // The expected body is rebuilt from the disk through entryFor, and takes only the order of
        // the entries, the scan identifier and the completed folders from the request. It
        // therefore checks how items are written, while the count above checks how many were sent.
        Json expected = Json::object();
        expected["entries"] = Json::array();
        for (const Json& entry : sent["entries"]) {
            const QString path = fromUtf8(entry["path"].get<std::string>());
            const std::optional<files::Details> details = files::details(path, false);
            ASSERT_TRUE(details) << entry["path"];
            expected["entries"].push_back(indexer.entryFor(path, *details));
        }
        expected["scanId"] = sent["scanId"];
        if (sent.contains("completedDirs")) {
            expected["completedDirs"] = sent["completedDirs"];
        }
        EXPECT_EQ(request.body, expected.dump());
    }
}

// The folder itself counts, so 2500 files make 2501 entries, split 1000, 1000 and 501. The
// folder's listing ends only after the last file, which is why it is reported in the third request
// alone. Progress is a running total and not the size of a batch.
TEST_F(IndexerTest, BatchesOfAThousandWithProgressAfterEachRequest) {
    const QString folder = root + q("/many");
    QDir().mkpath(folder);
    for (int i = 0; i < 2500; ++i) {
        writeFile(folder + q("/f") + QString::number(i));
    }
    Indexer indexer = makeIndexer();
    std::vector<std::int64_t> progress;
    EXPECT_EQ(await(indexer.indexPath(folder, true, [&](std::int64_t sent) { progress.push_back(sent); })),
              2501);

    const std::vector<Json> sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["entries"].size(), 1000u);
    EXPECT_EQ(sent[1]["entries"].size(), 1000u);
    EXPECT_EQ(sent[2]["entries"].size(), 501u);
    EXPECT_FALSE(sent[0].contains("completedDirs"));
    EXPECT_FALSE(sent[1].contains("completedDirs"));
    EXPECT_EQ(sent[2]["completedDirs"], Json::array({s(folder)}));
    EXPECT_EQ(sent[0]["scanId"], sent[2]["scanId"]);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1000, 2000, 2501}));
}

TEST_F(IndexerTest, TheEnginesStopEndsAWalkAtItsNextBatch) {
    const QString folder = root + q("/many");
    QDir().mkpath(folder);
    for (int i = 0; i < 2500; ++i) {
        writeFile(folder + q("/f") + QString::number(i));
    }
    std::stop_source stop;
    IndexerOptions options;
    options.stop = stop.get_token();
    Indexer indexer = makeIndexer(options);
    EXPECT_THROW(await(indexer.indexPath(folder, true, [&](std::int64_t) { stop.request_stop(); })),
                 DeferCommand);
    EXPECT_EQ(bodies().size(), 1u);
}

// Entries and completed folders fill up separately. The root and 1500 folders are 1501 entries:
// 1000 go out during the root's listing and 501 wait. Walking the empty folders then adds only
// completed ones, and at 1000 of those the second request leaves with the waiting entries. The
// other 501 completed folders follow in a request without entries.
TEST_F(IndexerTest, CompletedFoldersAreSentAThousandAtATime) {
    for (int i = 0; i < 1500; ++i) {
        QDir().mkpath(root + q("/d") + QString::number(i));
    }
    Indexer indexer = makeIndexer();
    std::vector<std::int64_t> progress;
    EXPECT_EQ(await(indexer.indexPath(root, true, [&](std::int64_t sent) { progress.push_back(sent); })),
              1501);

    const std::vector<Json> sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["entries"].size(), 1000u);
    EXPECT_FALSE(sent[0].contains("completedDirs"));
    EXPECT_EQ(sent[1]["entries"].size(), 501u);
    EXPECT_EQ(sent[1]["completedDirs"].size(), 1000u);
    EXPECT_EQ(sent[1]["completedDirs"][0], s(root)); // the root's listing ends first
    EXPECT_EQ(sent[2]["entries"].size(), 0u);
    EXPECT_EQ(sent[2]["completedDirs"].size(), 501u);
    // The third request brought no new entries, so it adds no progress value.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1000, 1501}));
}

TEST_F(IndexerTest, NonRecursiveListsOnlyTheFolderItself) {
    writeFile(root + q("/top.txt"));
    writeFile(root + q("/sub/inner.txt"));
    Indexer indexer = makeIndexer();
    // The subfolder gets an entry of its own, but it is never listed, so its file is missing and
    // only the root counts as complete.
    EXPECT_EQ(await(indexer.indexPath(root, false)), 3);
    EXPECT_EQ(indexedPaths(), (QStringList{q("."), q("sub"), q("top.txt")}));
    EXPECT_EQ(bodies().at(0)["completedDirs"], Json::array({s(root)}));
}

TEST_F(IndexerTest, WalksDepthFirstLastListedFirstAndReportsEveryFolder) {
    writeFile(root + q("/a/1/x.txt"));
    writeFile(root + q("/a/2/y.txt"));
    writeFile(root + q("/b/z.txt"));
    Indexer indexer = makeIndexer();
    // The eight entries are the root, four folders and three files. Each of the five folders, the
    // root among them, must also be reported complete.
    EXPECT_EQ(await(indexer.indexPath(root)), 8);
    EXPECT_EQ(indexedPaths(), (QStringList{q("."), q("a"), q("a/1"), q("a/1/x.txt"), q("a/2"), q("a/2/y.txt"),
                                           q("b"), q("b/z.txt")}));
    QStringList completed;
    const Json dirs = bodies().at(0)["completedDirs"];
    for (const Json& dir : dirs) {
        completed.append(QDir(root).relativeFilePath(fromUtf8(dir.get<std::string>())));
    }
    completed.sort();
    EXPECT_EQ(completed, (QStringList{q("."), q("a"), q("a/1"), q("a/2"), q("b")}));
}

TEST_F(IndexerTest, SkipsOwnItemsDesktopLeftoversLinksAndBadNames) {
    writeFile(root + q("/keep.txt"));
    writeFile(root + q("/Thumbs.db"));
    writeFile(root + q("/desktop.ini"));
    writeFile(root + q("/.DS_Store"));
    writeFile(root + q("/$RECYCLE.BIN/S-1/x"));
    writeFile(root + q("/.quillbox-trash/1-old.txt"));
    writeFile(root + q("/sub/.quillbox-part-3"));
    writeFile(root + q("/.Trash-1000/files/x"));
    writeFile(root + q("/lost+found/x"));
    writeFile(root + q("/.Quillbox-notes.txt")); // the own prefix is case-sensitive
    writeFile(root + q("/outside/secret.txt"));
    ASSERT_TRUE(QFile::link(root + q("/outside"), root + q("/sub/folder-link")));
    ASSERT_TRUE(QFile::link(root + q("/outside/secret.txt"), root + q("/sub/file-link")));
    ASSERT_TRUE(QFile::link(q("/nowhere"), root + q("/sub/dangling")));
    const QByteArray badName = (root + q("/sub/bad-")).toUtf8() + "\xc3\x28.txt";
    const int fd = ::creat(badName.constData(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    std::vector<WalkLimits> ends;
    IndexerOptions options;
    options.onWalkEnd = [&ends](const WalkLimits& walk) { ends.push_back(walk); };
    Indexer indexer = makeIndexer(options);
    EXPECT_EQ(await(indexer.indexPath(root)), 6);
    EXPECT_EQ(indexedPaths(), (QStringList{q("."), q(".Quillbox-notes.txt"), q("keep.txt"), q("outside"),
                                           q("outside/secret.txt"), q("sub")}));
    // The bad name is left out, but told: counted and shown, its bad byte as U+FFFD.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].start, root);
    EXPECT_FALSE(ends[0].capped);
    EXPECT_EQ(ends[0].skippedCount, 1);
    EXPECT_EQ(ends[0].skipped, QStringList{root + QStringLiteral("/sub/bad-\uFFFD(.txt")});
    const Json completed = bodies().at(0)["completedDirs"];
    EXPECT_EQ(completed.size(), 3u); // root, sub (bad name and all), outside
    ::unlink(badName.constData());   // QTemporaryDir cannot name it
}

TEST_F(IndexerTest, IgnorePatternsLeaveItemsOutAndAreNotWalkedInto) {
    for (const char* file :
         {"a.tmp", "keep.tmp", "notes.txt", "Private/tax.pdf", "docs/Private/plan.txt", "docs/x.pdf",
          "docs/deep/y.pdf", "web/node_modules/lib.js", "web/node_modules.txt"}) {
        writeFile(root + QLatin1Char('/') + q(file));
    }
    struct Case {
        QStringList patterns;
        const char* start; // relative to the root
        const char* indexed;
    };
    const QString all = q(".|Private|Private/tax.pdf|a.tmp|docs|docs/Private|docs/Private/plan.txt|docs/deep|"
                          "docs/deep/y.pdf|docs/x.pdf|keep.tmp|notes.txt|web|web/node_modules|"
                          "web/node_modules.txt|web/node_modules/lib.js");
    const Case cases[] = {
        {{}, ".", "*"},
        {{q("*.tmp"), q("!keep.tmp")}, ".", "-a.tmp"},
        {{q("node_modules/")}, ".", "-web/node_modules|web/node_modules/lib.js"},
        {{q("node_modules")}, ".", "-web/node_modules|web/node_modules/lib.js"},
        {{q("/Private/")}, ".", "-Private|Private/tax.pdf"},
        {{q("Private/")}, ".", "-Private|Private/tax.pdf|docs/Private|docs/Private/plan.txt"},
        {{q("docs/*.pdf")}, ".", "-docs/x.pdf"},
        {{q("docs/**/*.pdf")}, ".", "-docs/x.pdf|docs/deep/y.pdf"},
        // a walk that starts below the root matches from the root all the same
        {{q("docs/*.pdf"), q("/docs/Private")}, "docs", "docs|docs/deep|docs/deep/y.pdf"},
        {{q("**"), q("!notes.txt")}, ".", ".|notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patterns.join(q(" ")).toStdString());
        server.clearRequests();
        Indexer indexer(
            std::make_shared<AgentApi>(server.url(), q("token")),
            std::make_shared<Sandbox>(QStringList{root}, SharesByRoot{{root, {c.patterns, false}}}));
        await(indexer.indexPath(c.start == std::string_view(".") ? root
                                                                 : root + QLatin1Char('/') + q(c.start)));
        QStringList expected = all.split(QLatin1Char('|'));
        const QString wanted = q(c.indexed);
        if (wanted.startsWith(QLatin1Char('-'))) {
            for (const QString& gone : wanted.mid(1).split(QLatin1Char('|'))) {
                expected.removeAll(gone);
            }
        } else if (wanted != q("*")) {
            expected = wanted.split(QLatin1Char('|'));
        }
        EXPECT_EQ(indexedPaths(), expected);
        // A folder left out is never reported as listed either.
        for (const Json& body : bodies()) {
            for (const Json& folder : body["completedDirs"]) {
                const QString relative = QDir(root).relativeFilePath(fromUtf8(folder.get<std::string>()));
                EXPECT_TRUE(expected.contains(relative)) << s(relative);
            }
        }
    }
}

TEST_F(IndexerTest, AFolderThatVanishesIsLeftOutOfTheCompletedFolders) {
    writeFile(root + q("/gone/a.txt"));
    writeFile(root + q("/stays/b.txt"));
    // The request that carries the entry of "gone" removes it before it is walked.
    const QString gone = root + q("/gone");
    // The closing quote in the search text makes it match a path that ends in "gone", not one that
    // goes on below it.
    server.on("POST", indexPattern, [gone](const quillbox::test::RecordedRequest& request) {
        if (request.body.find("/gone\"") != std::string::npos) {
            QDir(gone).removeRecursively();
        }
        return Reply::json({{"ok", true}});
    });
    IndexerOptions options;
    // With one entry to a batch, the entry of "gone" is sent while the root is still being listed,
    // well before the walk gets to that folder.
    options.batchSize = 1;
    Indexer indexer = makeIndexer(options);
    // The entry of "gone" had already been sent and still counts; its file was never seen.
    EXPECT_EQ(await(indexer.indexPath(root, true)), 4);
    EXPECT_EQ(indexedPaths(), (QStringList{q("."), q("gone"), q("stays"), q("stays/b.txt")}));

    QStringList completed;
    for (const Json& body : bodies()) {
        // A request without completed folders lacks the key, so an empty list stands in for it.
        for (const Json& dir : body.value("completedDirs", Json::array())) {
            completed.append(QDir(root).relativeFilePath(fromUtf8(dir.get<std::string>())));
        }
    }
    completed.sort();
    EXPECT_EQ(completed, (QStringList{q("."), q("stays")}));
}

// While the walk waits on the server, a folder it has queued is swapped for a link to a folder
// outside the roots: the walk does not go through the link.
TEST_F(IndexerTest, AFolderSwappedForALinkWhileTheWalkWaitsIsNotWalkedInto) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    writeFile(elsewhere.path() + q("/secret.txt"));
    writeFile(root + q("/X/inside.txt"));
    // The link is made beforehand, so that the swap itself takes no more than two renames.
    ASSERT_TRUE(QFile::link(elsewhere.path(), root + q("/Y")));
    const QString x = root + q("/X");
    std::atomic<bool> swapped{false};
    server.on("POST", indexPattern, [&](const quillbox::test::RecordedRequest& request) {
        // The flag keeps the swap to a single time, since later requests could contain the same
        // text.
        if (!swapped && request.body.find("/X\"") != std::string::npos) {
            swapped = QFile::rename(x, x + q("-away")) && QFile::rename(root + q("/Y"), x);
        }
        return Reply::json({{"ok", true}});
    });
    IndexerOptions options;
    options.batchSize = 1;
    Indexer indexer = makeIndexer(options);
    await(indexer.indexPath(root, true));
    // If the swap had not happened, the checks below would pass without having tested anything.
    ASSERT_TRUE(swapped);
    for (const QString& path : indexedPaths()) {
        EXPECT_FALSE(path.contains(q("secret"))) << s(path);
        // An entry for X itself is allowed, as it was sent while X was still a real folder.
        // Nothing below it may follow.
        EXPECT_FALSE(path.startsWith(q("X/"))) << s(path);
    }
    for (const Json& body : bodies()) {
        // A folder that could not be listed must not be called complete.
        EXPECT_EQ(body.value("completedDirs", Json::array()).dump().find("/X\""), std::string::npos);
    }
}

// Below a root inside a system folder (a home under /var/home, a share under /srv) nothing is
// taken for a system folder.
TEST_F(IndexerTest, RootsInsideSystemFoldersAreWalkedWhole) {
    // The helper calls back with each folder it managed to make and returns how many there were.
    // Each walk should find the folder, "photos" and the picture.
    const int made = test::inFoldersBelowSystemFolders([&](const QString& parent, const QString& folder) {
        writeFile(folder + q("/photos/a.jpg"));
        Indexer indexer = makeIndexer({}, {folder});
        EXPECT_EQ(await(indexer.indexPath(folder)), 3) << s(parent);
    });
    // With no folder made, the callback never ran, and a pass would mean nothing.
    if (made == 0) {
        GTEST_SKIP() << "no folder can be made below the system folders here";
    }
}

TEST_F(IndexerTest, TheEntryCapStopsTheWalkAtOnce) {
    for (int i = 0; i < 10; ++i) {
        writeFile(root + q("/big/f") + QString::number(i));
    }
    writeFile(root + q("/other/x.txt"));
    IndexerOptions options;
    options.maxEntries = 5;
    std::vector<WalkLimits> ends;
    options.onWalkEnd = [&ends](const WalkLimits& walk) { ends.push_back(walk); };
    Indexer indexer = makeIndexer(options);
    EXPECT_EQ(await(indexer.indexPath(root + q("/big"))), 5);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].capped) << "the walk tells it was cut";
    EXPECT_EQ(ends[0].entries, 5);
    const std::vector<Json> sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["entries"].size(), 5u);
    EXPECT_FALSE(sent[0].contains("completedDirs"));

    // Reached right at the end of a listing, the folder is still not reported complete, and no
    // further folder is listed.
    server.clearRequests();
    options.maxEntries = 3; // root, "big" and "other" (the listing of root has exactly those two)
    Indexer capped = makeIndexer(options);
    EXPECT_EQ(await(capped.indexPath(root)), 3);
    EXPECT_EQ(bodies().size(), 1u);
    EXPECT_EQ(bodies()[0]["entries"].size(), 3u);
    EXPECT_FALSE(bodies()[0].contains("completedDirs"));
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[1].capped) << "folders were left on the stack";

    // A tree that fits the cap exactly was not cut.
    options.maxEntries = 11; // "big" and its ten files
    Indexer exact = makeIndexer(options);
    EXPECT_EQ(await(exact.indexPath(root + q("/big"))), 11);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_FALSE(ends[2].capped);
}

TEST_F(IndexerTest, NothingAtTheStartingPathSendsNothing) {
    Indexer indexer = makeIndexer();
    EXPECT_EQ(await(indexer.indexPath(root + q("/missing"))), 0);
    // A link with no target has to behave just like a missing path: no entry and no request.
    ASSERT_TRUE(QFile::link(q("/nowhere"), root + q("/dangling")));
    EXPECT_EQ(await(indexer.indexPath(root + q("/dangling"))), 0);
    EXPECT_EQ(server.count("POST", indexPattern), 0u);
}

TEST_F(IndexerTest, RetriesWaitOneTwoFourAndEightSeconds) {
    writeFile(root + q("/a.txt"));
    struct Case {
        std::vector<Reply> replies;
        std::vector<std::int64_t> waits;
        size_t requests;
        const char* failure; // nullptr: the walk succeeds
    };
    // A lone reply is repeated, so the 500 answers the first attempt and all four retries before
    // the failure is passed on. A 429 and a dropped connection are retried as well, but 400, 404
    // and 401 fail at the first attempt with no wait.
    const Case cases[] = {
        {{Reply::empty(503), Reply::empty(503), Reply::empty(503), Reply::json({{"ok", true}})},
         {1000, 2000, 4000},
         4,
         nullptr},
        {{Reply::empty(500)}, {1000, 2000, 4000, 8000}, 5, "ApiException"},
        {{Reply::empty(429), Reply::dropped(), Reply::json({{"ok", true}})}, {1000, 2000}, 3, nullptr},
        {{Reply::empty(400)}, {}, 1, "ApiException"},
        {{Reply::empty(404)}, {}, 1, "ApiException"},
        {{Reply::empty(401)}, {}, 1, "UnauthorizedException"},
    };
    for (const Case& c : cases) {
        // All cases share one server and one list of waits, so both are emptied before each case.
        server.clearRequests();
        server.script("POST", indexPattern, c.replies);
        waits->clear();
        Indexer indexer = makeIndexer();
        std::string failure = "none";
        // The 401 type is caught first, so it is still told apart if it derives from the more
        // general one.
        try {
            await(indexer.indexPath(root + q("/a.txt")));
        } catch (const UnauthorizedException&) {
            failure = "UnauthorizedException";
        } catch (const ApiException&) {
            failure = "ApiException";
        }
        EXPECT_EQ(failure, c.failure ? c.failure : "none") << c.replies[0].status;
        EXPECT_EQ(*waits, c.waits) << c.replies[0].status;
        const std::vector<Json> sent = bodies();
        ASSERT_EQ(sent.size(), c.requests) << c.replies[0].status;
        for (const Json& body : sent) {
            EXPECT_EQ(body.dump(), sent[0].dump()); // the same batch, the same scan
        }
    }
}

TEST_F(IndexerTest, AFailureThatIsPassedOnEndsTheWalk) {
    for (int i = 0; i < 5; ++i) {
        writeFile(root + q("/f") + QString::number(i));
    }
    // The root and five files are six entries, or three batches of two. The second batch is
    // refused with a 403, which is not retried, so the third is never sent and progress stops at
    // 2.
    server.script("POST", indexPattern, {Reply::json({{"ok", true}}), Reply::empty(403)});
    IndexerOptions options;
    options.batchSize = 2;
    Indexer indexer = makeIndexer(options);
    std::vector<std::int64_t> progress;
    EXPECT_THROW(await(indexer.indexPath(root, true, [&](std::int64_t sent) { progress.push_back(sent); })),
                 ApiException);
    EXPECT_EQ(server.count("POST", indexPattern), 2u);
    EXPECT_EQ(progress, std::vector<std::int64_t>{2});
}

TEST_F(IndexerTest, EntryOfAnUnreadableItem) {
    Indexer indexer = makeIndexer();
    // The details describe a file of 99 bytes, modified one second after the epoch, to show in
    // each call below whether they are used.
    files::Details details{files::Kind::file, 99, 1000000};
    // With the third argument given, the details are ignored: the flag decides between folder and
    // file, the size is 0 and the time is left out. The MIME type still comes from the name alone.
    const Json folder = indexer.entryFor(root + q("/locked"), details, true);
    EXPECT_EQ(folder.dump(), Json({{"path", s(root + q("/locked"))},
                                   {"parentPath", s(root)},
                                   {"name", "locked"},
                                   {"isFolder", true},
                                   {"sizeBytes", 0},
                                   {"mimeType", nullptr}})
                                 .dump());
    const Json file = indexer.entryFor(root + q("/photo.JPG"), details, false);
    EXPECT_EQ(file["isFolder"], false);
    EXPECT_EQ(file["sizeBytes"], 0);
    EXPECT_EQ(file["mimeType"], "image/jpeg");
    EXPECT_FALSE(file.contains("modifiedAt"));
    // Without that argument the details count, and 1000000 microseconds become one second past the
    // epoch.
    const Json read = indexer.entryFor(root + q("/photo.JPG"), details);
    EXPECT_EQ(read["sizeBytes"], 99);
    EXPECT_EQ(read["modifiedAt"], "1970-01-01T00:00:01.000Z");
}

TEST(IndexerRules, SkipPath) {
    struct Case {
        const char* path;
        bool skip;
    };
    // Rules differ in how they match. Thumbs.db is matched in any case but only as a whole name,
    // so Thumbs.db.txt passes. The own prefix must match exactly in case, and .Trash-1000 shows
    // that a suffix after the hyphen is accepted.
    const Case cases[] = {
        {"/r/Thumbs.db", true},
        {"/r/THUMBS.DB", true},
        {"/r/ehthumbs.db", true},
        {"/r/desktop.ini", true},
        {"/r/.DS_Store", true},
        {"/r/$RECYCLE.BIN", true},
        {"/r/System Volume Information", true},
        {"/r/lost+found", true},
        {"/r/.Trash", true},
        {"/r/.Trashes", true},
        {"/r/.Spotlight-V100", true},
        {"/r/.fseventsd", true},
        {"/r/.DocumentRevisions-V100", true},
        {"/r/.TemporaryItems", true},
        {"/r/.Trash-1000", true},
        {"/r/.pending-1700000000-a.jpg", true},
        {"/r/.trashed-1700000000-a.jpg", true},
        {"/r/.quillbox-trash", true},
        {"/r/.quillbox-part-abc", true},
        {"/r/.Quillbox-notes", false},
        {"/r/Thumbs.db.txt", false},
        {"/r/my.Trash", false},
        {"/proc", true},
        {"/sys", true},
        {"/usr", true},
        {"/home/me/proc", false},
        {"/run/media/me/USB/DCIM", false},
        // Only the entries directly below "/": what lies in them belongs to a root inside them.
        {"/var/home/me/Documents", false},
        {"/srv/share/photos", false},
        {R"(C:\Windows)", true},
        // Split by the Windows rules: <root>, "users", a name, "appdata".
        {"/Users/me/AppData", true},
        {"/users/ME/appdata", true},
        {"/Users/me/Docs/AppData", false},
        {"/Other/me/AppData", false},
        {"/home/Users/me/AppData", false},
        {"/r/normal.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skipPath(q(c.path)), c.skip) << c.path;
    }
}

TEST(IndexerRules, ModifiedAtIsIsoUtcWithOptionalMicroseconds) {
    struct Case {
        std::int64_t micros;
        const char* text;
    };
    // The fraction has three digits when the time falls on a whole millisecond and six otherwise.
    // Negative times round down: -1 is the last microsecond of 1969 and not a negative fraction of
    // 1970. Years outside 0 to 9999 get a sign and six digits.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1, "1970-01-01T00:00:00.000001Z"},
        {1234567, "1970-01-01T00:00:01.234567Z"},
        {1709210096789000, "2024-02-29T12:34:56.789Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {-62135596800000000, "0001-01-01T00:00:00.000Z"},
        {253402300800000000, "+010000-01-01T00:00:00.000Z"},
        {-62198755200000000, "-0001-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoUtc(c.micros), c.text) << c.micros;
    }
}

// No such files exist on disk, so nothing but the name can decide. Case is ignored, and neither a
// leading dot, as in .bashrc, nor a trailing one makes an extension.
TEST(IndexerRules, MimeTypeByNameOnly) {
    EXPECT_EQ(mimeTypeForName(q("a.txt")), "text/plain");
    EXPECT_EQ(mimeTypeForName(q("PHOTO.JPG")), "image/jpeg");
    EXPECT_EQ(mimeTypeForName(q("song.mp3")), "audio/mpeg");
    EXPECT_EQ(mimeTypeForName(q("doc.pdf")), "application/pdf");
    EXPECT_EQ(mimeTypeForName(q("backup.tar.gz")), "application/gzip"); // the last extension decides
    EXPECT_EQ(mimeTypeForName(q("report.Pdf")), "application/pdf");
    EXPECT_EQ(mimeTypeForName(q("data.unknownextension")), std::nullopt);
    EXPECT_EQ(mimeTypeForName(q("Makefile")), std::nullopt);
    EXPECT_EQ(mimeTypeForName(q(".bashrc")), std::nullopt);
    EXPECT_EQ(mimeTypeForName(q("trailing.")), std::nullopt);
}

// The friendly names need the flag to be true and the path to fit. A volume name is four
// hexadecimal digits, a hyphen and four more, so the G in 1A2B-3C4G and the missing hyphen in
// 1A2B3C4D both fall back to the last part of the path. The path "/" has no last part and stands
// for itself.
TEST(IndexerRules, DisplayNames) {
    EXPECT_EQ(displayName(q("/storage/emulated/0"), true), q("Internal storage"));
    EXPECT_EQ(displayName(q("/storage/1A2B-3c4d"), true), q("SD card or USB drive (1A2B-3c4d)"));
    EXPECT_EQ(displayName(q("/storage/1A2B-3C4G"), true), q("1A2B-3C4G"));
    EXPECT_EQ(displayName(q("/storage/1A2B3C4D"), true), q("1A2B3C4D"));
    EXPECT_EQ(displayName(q("/storage/1A2B-3C4D"), false), q("1A2B-3C4D"));
    EXPECT_EQ(displayName(q("/storage/emulated/0"), false), q("0"));
    EXPECT_EQ(displayName(q("/"), true), q("/"));
    EXPECT_EQ(displayName(q("/home/me/Docs"), true), q("Docs"));
}

TEST(IndexerRules, ScanIdentifiers) {
    const QString a = newScanId();
    const QString b = newScanId();
    const QRegularExpression shape(q("^\\d{20}-[0-9a-f]{8}$"));
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    // With a fixed width of 20 digits, comparing as text is the same as comparing as numbers. The
    // two time parts may be equal, in which case the part after the hyphen has to tell the scans
    // apart.
    EXPECT_LE(a.left(20), b.left(20));
    EXPECT_TRUE(a.startsWith(q("000"))); // 16 digits of microseconds today, padded to 20
}

} // namespace
