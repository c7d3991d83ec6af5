#include "engine/executor.h"

#include "activity/activity_log.h"
#include "files/entity_moves.h"
#include "files/file_system.h"
#include "files/rooted.h"
#include "files/sandbox.h"
#include "index/indexer.h"
#include "preview/thumbnail_cache.h"
#include "support/child_process.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/printers.h"
#include "support/test_server.h"
#include "transfer/digest.h"
#include "transfer/network_policy.h"
#include "transfer/transfers.h"
#include "trash/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quillbox;
using quillbox::test::await;
using quillbox::test::readFile;
using quillbox::test::Reply;
using quillbox::test::TestServer;
using quillbox::test::writeFile;

namespace {

// Two shared roots (the second one missing until a test makes it) with the real collaborators.
class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolved once, because results and error messages are compared with paths built from it
        // as text.
        base = QFileInfo(dir.path()).canonicalFilePath();
        root = base + QStringLiteral("/docs");
        other = base + QStringLiteral("/usb");
        ASSERT_TRUE(QDir().mkpath(root));
        // Commands that change files also post to the index, so an answer has to be ready before
        // the first one runs.
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        make({root, other});
    }

    void make(const QStringList& roots, std::shared_ptr<NetworkPolicy> network = nullptr,
              const SharesByRoot& shares = {}) {
        auto api = std::make_shared<AgentApi>(server.url(), QStringLiteral("tok"));
        auto sandbox = std::make_shared<const Sandbox>(roots, shares);
        IndexerOptions indexing;
        indexing.clock = std::make_shared<quillbox::test::FakeClock>();
        auto indexer = std::make_shared<Indexer>(api, sandbox, indexing);
        auto transfers = std::make_shared<TransferWorker>(api, sandbox, indexer, std::move(network));
        auto cache = std::make_shared<ThumbnailCache>(base + QStringLiteral("/cache"), 1 << 20);
        executor = std::make_unique<CommandExecutor>(
            cache, sandbox, api, std::make_shared<FolderTrash>(sandbox), indexer, transfers, activity);
    }

    // Blocks until the command's task is done. An exception from the command comes out of await,
    // so tests can catch it here.
    Json run(const char* type, Json payload = Json::object()) {
        return await(
            executor->execute({QStringLiteral("c1"), QString::fromLatin1(type), std::move(payload)}));
    }

    // The failure's text and code, or "(no failure)".
    std::pair<std::string, std::string> failureOf(const char* type, Json payload) {
        // CommandFailure is caught first because it alone carries a code; other exceptions give an
        // empty one.
        try {
            run(type, std::move(payload));
        } catch (const CommandFailure& failure) {
            return {failure.what(), failure.code().value_or(QString()).toStdString()};
        } catch (const std::exception& failure) {
            return {failure.what(), ""};
        }
        // Reached only if the command succeeded. The odd text makes a comparison with an expected
        // message fail readably.
        return {"(no failure)", ""};
    }
    std::string messageOf(const char* type, Json payload) {
        return failureOf(type, std::move(payload)).first;
    }

    // Bodies in the order recorded, starting from the last clearRequests.
    std::vector<Json> indexBodies() const {
        std::vector<Json> bodies;
        for (const auto& request : server.requests("POST", "/api/agent/index")) {
            bodies.push_back(request.json());
        }
        return bodies;
    }
    // Turns "a/b" into the full path of a/b under the first root, as the UTF-8 text that payloads
    // and results hold.
    std::string at(const char* relative) const {
        return toUtf8(root + QLatin1Char('/') + QString::fromUtf8(relative));
    }

    // What the last command left in the activity log.
    ActivityRecord lastRecord() const {
        const std::vector<ActivityRecord> records = readActivity(*activity);
        // back() on an empty vector is undefined, so an empty log gives a blank record.
        return records.empty() ? ActivityRecord{} : records.back();
    }

    // The order of the members matters. `activity` is set up from dir.path() before SetUp has
    // filled `base`, so `dir` has to come first. The executor comes last and is therefore
    // destroyed first, while the server and the log it uses still exist.
    QTemporaryDir dir;
    QString base, root, other;
    TestServer server;
    std::shared_ptr<ActivityLog> activity =
        std::make_shared<ActivityLog>(QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/state"));
    std::unique_ptr<CommandExecutor> executor;
};

TEST_F(ExecutorTest, RefusalsAndMissingKeysChangeNothing) {
    writeFile(QString::fromStdString(at("a.txt")));
    QDir().mkpath(QString::fromStdString(at("folder/sub")));
    struct Case {
        const char* type;
        Json payload;
        std::string message;
    };
    const Case cases[] = {
        {"list", Json::object(), "Missing \"path\""},
        {"mkdir", {{"path", ""}}, "Missing \"path\""},
        {"delete", {{"path", 7}}, "Missing \"path\""},
        {"rename", {{"path", at("a.txt")}}, "Missing \"newName\""},
        {"move", {{"from", at("a.txt")}}, "Missing \"to\""},
        {"copy", {{"to", at("b.txt")}}, "Missing \"from\""},
        {"restore", {{"trashedAs", 3}}, "Missing \"path\""},
        // A path is checked before the key after it is read.
        {"rename",
         {{"path", "/etc/passwd"}},
         "Path is outside the folders shared with Pellomar: /etc/passwd"},
        {"move", {{"from", "/etc/passwd"}}, "Path is outside the folders shared with Pellomar: /etc/passwd"},
        {"rename", {{"path", at("a.txt")}, {"newName", "x/y"}}, "Invalid name: x/y"},
        {"rename", {{"path", at("a.txt")}, {"newName", "x\\y"}}, "Invalid name: x\\y"},
        {"rename", {{"path", at("a.txt")}, {"newName", ".."}}, "Invalid name: .."},
        {"rename",
         {{"path", at("a.txt")}, {"newName", ".quillbox-x"}},
         "Protected path: " + at(".quillbox-x")},
        {"rename",
         {{"path", at("a.txt")}, {"newName", "folder"}},
         "Destination already exists: " + at("folder")},
        {"move", {{"from", at("nope")}, {"to", at("b")}}, "Not found: " + at("nope")},
        {"move", {{"from", at("folder")}, {"to", at("folder/sub/x")}}, "Cannot move a folder into itself"},
        {"copy", {{"from", at("folder")}, {"to", at("folder/copy")}}, "Cannot copy a folder into itself"},
        {"copy",
         {{"from", at("a.txt")}, {"to", at("folder")}},
         "Destination already exists: " + at("folder")},
        {"delete", {{"path", toUtf8(root)}}, "Cannot modify a shared root: " + toUtf8(root)},
        {"delete", {{"path", at("gone.txt")}}, "Not found: " + at("gone.txt")},
        {"delete",
         {{"path", "/etc/passwd"}},
         "Path is outside the folders shared with Pellomar: /etc/passwd"},
        {"mkdir", {{"path", "relative/x"}}, "Not a full path: relative/x"},
        {"List", Json::object(), "Unsupported command: List"},
        {"thumbnails", {{"paths", "x"}}, "Invalid payload: \"paths\" must be an array"},
        {"thumbnails", {{"size", "big"}}, "Invalid payload: \"size\" must be a number"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf(c.type, c.payload), c.message) << c.type << " " << c.payload.dump();
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(at("a.txt"))));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(at("folder/sub"))));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
    EXPECT_EQ(server.count("POST", "/api/agent/index"), 0u);
}

TEST_F(ExecutorTest, MkdirRenameMoveAndCopyKeepTheIndexCurrent) {
    // Neither a nor a/b exists yet, so mkdir has to make the parent as well.
    EXPECT_EQ(run("mkdir", {{"path", at("a/b")}}), (Json{{"path", at("a/b")}}));
    EXPECT_EQ(run("mkdir", {{"path", at("a/b")}}), (Json{{"path", at("a/b")}})); // existing: fine
    writeFile(QString::fromStdString(at("a/b/note.txt")), "hello");
    // Leaves only the posts of the rename to be counted below.
    server.clearRequests();

    EXPECT_EQ(run("rename", {{"path", at("a/b/note.txt")}, {"newName", "memo.txt"}}),
              (Json{{"path", at("a/b/memo.txt")}}));
    auto bodies = indexBodies();
    // A rename is reported in two posts: first the old path as removed, then an entry for the new
    // path.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], (Json{{"entries", Json::array()}, {"removedPaths", {at("a/b/note.txt")}}}));
    EXPECT_EQ(bodies[1]["entries"][0]["path"], at("a/b/memo.txt"));

    // The folder moves with its contents, so the file renamed above has to turn up as c/memo.txt.
    EXPECT_EQ(run("move", {{"from", at("a/b")}, {"to", at("c")}}), (Json{{"path", at("c")}}));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(at("c/memo.txt"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("a/b"))));

    // A whole root copied into another root.
    QDir().mkpath(other);
    // A root can't be deleted, but it can be the source of a copy. The second root didn't exist
    // when the executor was built, so this also shows that a root may appear later.
    EXPECT_EQ(run("copy", {{"from", toUtf8(root)}, {"to", toUtf8(other + QStringLiteral("/backup"))}}),
              (Json{{"path", toUtf8(other + QStringLiteral("/backup"))}}));
    QFile copied(other + QStringLiteral("/backup/c/memo.txt"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("hello"));
}

TEST_F(ExecutorTest, DeleteAndRestoreGoThroughTheTrash) {
    writeFile(QString::fromStdString(at("photos/cat.jpg")), "meow");
    const Json deleted = run("delete", {{"path", at("photos/cat.jpg")}});
    const QString entry = fromUtf8(deleted["trashedAs"].get<std::string>());
    // The trash lies inside the same root, and the result gives the entry's full path, which can
    // be handed back to restore.
    EXPECT_TRUE(entry.startsWith(root + QStringLiteral("/.quillbox-trash/")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("photos/cat.jpg"))));
    // Only the removal is reported; the new place in the trash is not announced to the server.
    EXPECT_EQ(indexBodies().back(),
              (Json{{"entries", Json::array()}, {"removedPaths", {at("photos/cat.jpg")}}}));

    EXPECT_EQ(run("restore", {{"path", at("photos/cat.jpg")}, {"trashedAs", toUtf8(entry)}}),
              (Json{{"path", at("photos/cat.jpg")}}));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(at("photos/cat.jpg"))));
    // The entry was used up by the first restore. This time no "trashedAs" is given, so the search
    // goes by the original path and finds nothing. Besides the text, the failure carries a code
    // that a caller can test for.
    EXPECT_EQ(
        failureOf("restore", {{"path", at("photos/cat.jpg")}}),
        std::make_pair("It's no longer in the trash (it may have been emptied): " + at("photos/cat.jpg"),
                       std::string("not_in_trash")));
}

TEST_F(ExecutorTest, AReadOnlyFolderRefusesEveryChangeAndAnswersTheRest) {
    // `root` is read-only; `other` may be changed.
    QDir().mkpath(other);
    writeFile(QString::fromStdString(at("a.txt")), "a");
    QDir().mkpath(QString::fromStdString(at("empty")));
    writeFile(other + QStringLiteral("/b.txt"), "b");
    const std::string b = toUtf8(other + QStringLiteral("/b.txt"));
    const Json deleted = run("delete", {{"path", b}}); // into the trash, to restore later
    writeFile(other + QStringLiteral("/b.txt"), "b");
    make({root, other}, nullptr, {{root, {{}, true}}});
    server.clearRequests();

    const std::string refusal = "This folder is shared read-only: " + toUtf8(root);
    const std::pair<const char*, Json> refused[] = {
        {"mkdir", {{"path", at("new")}}},
        {"rename", {{"path", at("a.txt")}, {"newName", "z.txt"}}},
        {"move", {{"from", at("a.txt")}, {"to", toUtf8(other + QStringLiteral("/a.txt"))}}}, // out
        {"move", {{"from", b}, {"to", at("b.txt")}}},                                        // in
        {"copy", {{"from", b}, {"to", at("b.txt")}}},
        {"delete", {{"path", at("a.txt")}}},
        {"restore", {{"path", at("b.txt")}, {"trashedAs", deleted["trashedAs"]}}},
        {"prune", {{"path", toUtf8(root)}}},
        {"prune", {{"path", at("empty")}}},
        {"transfer_receive",
         {{"transferId", "t1"}, {"folder", toUtf8(root)}, {"name", "up.bin"}, {"totalBytes", 3}}},
    };
    for (const auto& [type, payload] : refused) {
        EXPECT_EQ(messageOf(type, payload), refusal) << type << " " << payload.dump();
    }
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("empty")}));
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/b.txt")));
    EXPECT_EQ(server.count("POST", "/api/agent/index"), 0u);

    // Reading it stays possible, and so does copying out of it.
    run("list", {{"path", toUtf8(root)}});
    EXPECT_EQ(indexBodies().back()["entries"].size(), 3u);
    EXPECT_TRUE(run("thumbnails", {{"paths", {at("a.txt")}}}).contains("thumbs"));
    const Json diagnostics = run("diagnostics");
    EXPECT_EQ(diagnostics["roots"][0]["readOnly"], true);
    EXPECT_FALSE(diagnostics["roots"][1].contains("readOnly"));
    EXPECT_EQ(run("copy", {{"from", at("a.txt")}, {"to", toUtf8(other + QStringLiteral("/a.txt"))}}),
              (Json{{"path", toUtf8(other + QStringLiteral("/a.txt"))}}));
    // The upload opens the file (and finds another size than the one asked for).
    EXPECT_EQ(messageOf("transfer_send",
                        {{"transferId", "t2"}, {"path", at("a.txt")}, {"totalBytes", 99}, {"chunkSize", 64}}),
              "Bad state: File changed since it was indexed — refresh and try again");
}

TEST_F(ExecutorTest, ExcludedItemsAreAsOutOfReachAsOutsideOnes) {
    writeFile(QString::fromStdString(at("notes.txt")), "n");
    writeFile(QString::fromStdString(at("draft.tmp")), "d");
    writeFile(QString::fromStdString(at("web/node_modules/lib/index.js")), "js");
    writeFile(QString::fromStdString(at("Private/tax.pdf")), "tax");
    QDir().mkpath(QString::fromStdString(at("web/node_modules/empty")));
    make(
        {root}, nullptr,
        {{root,
          {{QStringLiteral("*.tmp"), QStringLiteral("node_modules/"), QStringLiteral("/Private/")}, false}}});
    server.clearRequests();

    const std::string outside = "Path is outside the folders shared with Pellomar: ";
    const std::pair<const char*, Json> refused[] = {
        {"list", {{"path", at("web/node_modules")}}},
        {"transfer_send",
         {{"transferId", "t1"}, {"path", at("Private/tax.pdf")}, {"totalBytes", 3}, {"chunkSize", 64}}},
        {"delete", {{"path", at("draft.tmp")}}},
        {"mkdir", {{"path", at("web/node_modules/more")}}},
        {"rename", {{"path", at("notes.txt")}, {"newName", "notes.tmp"}}}, // to an excluded name
        {"copy", {{"from", at("Private/tax.pdf")}, {"to", at("tax.pdf")}}},
        {"transfer_receive",
         {{"transferId", "t2"}, {"folder", toUtf8(root)}, {"name", "upload.tmp"}, {"totalBytes", 3}}},
    };
    const std::string named[] = {
        at("web/node_modules"), at("Private/tax.pdf"), at("draft.tmp"), at("web/node_modules/more"),
        at("notes.tmp"),        at("Private/tax.pdf"), at("upload.tmp")};
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_EQ(messageOf(refused[i].first, refused[i].second), outside + named[i]) << refused[i].first;
    }
    EXPECT_EQ(run("thumbnails", {{"paths", {at("draft.tmp")}}})["thumbs"][at("draft.tmp")], nullptr);
    // Another spelling of an excluded path, or a link to it, reaches it no more than its own name.
    ASSERT_TRUE(QFile::link(QString::fromStdString(at("Private")), QString::fromStdString(at("alias"))));
    for (const std::string& spelling : {at("web/../Private/tax.pdf"), at("alias/tax.pdf")}) {
        EXPECT_EQ(messageOf("transfer_send",
                            {{"transferId", "t3"}, {"path", spelling}, {"totalBytes", 3}, {"chunkSize", 64}}),
                  outside + spelling);
    }
    EXPECT_EQ(server.count("POST", "/api/agent/index"), 0u);

    // A listing leaves them out, and a prune leaves their empty folders as they are.
    run("list", {{"path", toUtf8(root)}, {"recursive", true}});
    std::vector<std::string> paths;
    for (const Json& body : indexBodies()) {
        for (const Json& entry : body["entries"]) {
            paths.push_back(entry["path"]);
        }
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{toUtf8(root), at("notes.txt"), at("web")})); // links are not indexed
    EXPECT_EQ(run("prune", {{"path", toUtf8(root)}}), (Json{{"removed", 0}}));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(at("web/node_modules/empty"))));
}

TEST_F(ExecutorTest, PruneRemovesEmptyFoldersDepthFirstButNeverARoot) {
    // With nothing to remove, the result is 0 and no empty post is sent.
    EXPECT_EQ(run("prune", {{"path", toUtf8(root)}}), (Json{{"removed", 0}}));
    EXPECT_EQ(server.count("POST", "/api/agent/index"), 0u);

    QDir().mkpath(QString::fromStdString(at("a/b/c")));
    QDir().mkpath(QString::fromStdString(at("d")));
    writeFile(QString::fromStdString(at("keep/file.txt")));
    // The four are a/b/c, a/b, a and d: removing c leaves b empty, and removing b leaves a empty.
    // keep stays because it holds a file.
    EXPECT_EQ(run("prune", {{"path", toUtf8(root)}}), (Json{{"removed", 4}}));
    EXPECT_TRUE(QFileInfo::exists(root));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(at("keep/file.txt"))));
    const Json removed = indexBodies().back()["removedPaths"];
    ASSERT_EQ(removed.size(), 4u);
    EXPECT_EQ(removed[0], at("a/b/c")); // children before their parents
    EXPECT_EQ(removed[1], at("a/b"));
    EXPECT_EQ(removed[2], at("a"));
}

// A chain of 3,000 folders: copy, prune and delete each answer, their file work runs on worker
// threads (never on the event loop's), and the prune reports what it removed in requests of
// bounded size.
TEST_F(ExecutorTest, DeepTreesAreWorkedOnOffTheEventLoop) {
    constexpr int depth = 3000;
    {
        files::Folder folder = files::Folder::open(root);
        folder.makeFolder(QStringLiteral("deep"));
        folder = folder.folder(QStringLiteral("deep"));
        for (int i = 1; i < depth; ++i) {
            folder.makeFolder(QStringLiteral("d"));
            folder = folder.folder(QStringLiteral("d"));
        }
    }
    std::mutex mutex;
    std::set<std::string> onTheLoop;
    const std::thread::id loop = std::this_thread::get_id();
    rooted::setCheckpointHook([&](std::string_view point) {
        if (std::this_thread::get_id() == loop) {
            const std::lock_guard lock(mutex);
            onTheLoop.insert(std::string(point));
        }
    });
    EXPECT_EQ(run("copy", {{"from", at("deep")}, {"to", at("copy")}}), (Json{{"path", at("copy")}}));
    server.clearRequests();
    EXPECT_EQ(run("prune", {{"path", at("copy")}}), (Json{{"removed", depth - 1}}));
    std::size_t reported = 0;
    for (const Json& body : indexBodies()) {
        EXPECT_LE(body["removedPaths"].size(), 500u);
        reported += body["removedPaths"].size();
    }
    // Children before their parents, the topmost last; past a few megabytes of paths only the
    // topmost of what went, which takes everything below it from the index.
    EXPECT_GT(reported, 0u);
    EXPECT_LE(reported, static_cast<std::size_t>(depth - 1));
    EXPECT_EQ(indexBodies().back()["removedPaths"].back(), at("copy/d"));
    EXPECT_EQ(run("delete", {{"path", at("deep")}}).count("trashedAs"), 1u);
    rooted::setCheckpointHook({});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("deep"))));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(at("copy"))).isDir());
    EXPECT_EQ(onTheLoop.count("copying"), 0u);
    EXPECT_EQ(onTheLoop.count("pruning"), 0u);
    // Its paths are too long for the temporary folder's own clean-up.
    entity::removeTree(
        {std::make_shared<const files::Folder>(files::Folder::open(root)), FolderTrash::folderName});
}

TEST_F(ExecutorTest, ListScansWhatItIsAsked) {
    QDir().mkpath(QString::fromStdString(at("a/deep")));
    writeFile(QString::fromStdString(at("a/deep/f.txt")));
    // The text "true" is not the boolean, so the listing covers one level only.
    run("list", {{"path", at("a")}, {"recursive", "true"}}); // only the value true counts
    std::vector<std::string> paths;
    for (const Json& body : indexBodies()) {
        for (const Json& entry : body["entries"]) {
            paths.push_back(entry["path"]);
        }
    }
    // The folder and its direct child are reported, but not f.txt, which lies one level deeper.
    EXPECT_EQ(paths, (std::vector<std::string>{at("a"), at("a/deep")}));

    server.clearRequests();
    make({other}); // a root that is not there
    // "*" asks for all roots. A missing one is passed over: the command succeeds with an empty
    // result and posts nothing.
    EXPECT_EQ(run("list", {{"path", "*"}}), Json::object());
    EXPECT_EQ(server.count("POST", "/api/agent/index"), 0u);
}

TEST_F(ExecutorTest, ThumbnailsHandleAtMost24PathsAndNeverFailForOne) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(at("red.png"))));
    // A good picture, a path outside the root, a missing file and something that is no path at
    // all.
    Json paths = Json::array({at("red.png"), "/etc/passwd", at("missing.png"), 5});
    for (int i = 0; i < 30; ++i) {
        // Thirty more names make 34 entries, above the limit of 24. Files such as red.png0 don't
        // exist, yet they take up places in the answer.
        paths.push_back(at("red.png") + std::to_string(i));
    }
    const Json thumbs = run("thumbnails", {{"paths", paths}, {"size", 1000}})["thumbs"];
    EXPECT_EQ(thumbs.size(), 24u);
    const QImage preview = QImage::fromData(
        QByteArray::fromBase64(QByteArray::fromStdString(thumbs[at("red.png")].get<std::string>())));
    EXPECT_FALSE(preview.isNull());
    // A path that is refused or missing gives null under its own key and doesn't fail the command.
    EXPECT_TRUE(thumbs["/etc/passwd"].is_null());
    EXPECT_TRUE(thumbs[at("missing.png")].is_null());
    // Leaving out "paths" is no error either, unlike giving it the wrong type.
    EXPECT_EQ(run("thumbnails")["thumbs"], Json::object());
}

TEST_F(ExecutorTest, ThumbnailSizesAreClampedBetween64And512) {
    // Larger than the upper limit, so no expected size is held down by the picture itself.
    QImage image(1200, 600, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(at("wide.png"))));
    const struct {
        Json size;
        int longerSide;
    } cases[] = {{1000, 512}, {10, 64}, {300, 300}, {300.9, 300}, {nullptr, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.dump());
        Json payload{{"paths", Json::array({at("wide.png")})}};
        if (!c.size.is_null()) {
            payload["size"] = c.size;
        }
        const Json thumbs = run("thumbnails", payload)["thumbs"];
        const QImage preview = QImage::fromData(
            QByteArray::fromBase64(QByteArray::fromStdString(thumbs[at("wide.png")].get<std::string>())));
        ASSERT_FALSE(preview.isNull());
        EXPECT_EQ(preview.width(), c.longerSide);
        // The picture is twice as wide as high, and the preview keeps that shape: 512 gives 512 x
        // 256.
        EXPECT_EQ(preview.height(), c.longerSide / 2);
    }
}

// Lists QB_SHARED/locked as a user who may not open it: run as root, it becomes "nobody" first.
TEST_F(ExecutorTest, ListAsAnotherUserChild) {
    // Without a role this is the ordinary test run, where the helper has nothing to do.
    if (test::childRole().isEmpty()) {
        GTEST_SKIP() << "helper of AFolderThatMayNotBeOpenedIsRefusedInTheSystemsWords";
    }
    ASSERT_TRUE(dir.remove()); // this copy's own folder, unused here, while it may still delete it
    if (::geteuid() == 0) {
        // The group has to change first: once the process has given up root as its user, it may no
        // longer change its group.
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        ::prctl(PR_SET_DUMPABLE, 1); // the leak checker still inspects this process at its exit
    }
    const QString shared = qEnvironmentVariable("QB_SHARED");
    // Replaces the executor from SetUp, whose root has just been removed, by one on the parent's
    // root.
    make({shared});
    // The parent test looks for this line in the child's output, so its wording and the line end
    // are part of the agreement between the two.
    std::cout << "message: " << messageOf("list", {{"path", toUtf8(shared + QStringLiteral("/locked"))}})
              << std::endl;
}

TEST_F(ExecutorTest, AFolderThatMayNotBeOpenedIsRefusedInTheSystemsWords) {
    const QString locked = root + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    // A temporary folder is open to its owner only. With base and root made passable, the child
    // gets as far as `locked`, and the refusal comes from that folder.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    // Mode 0 keeps out the owner too, so the test also works when it isn't run as root. Root is
    // not held back by modes, which is why the child becomes another user.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    test::ChildProcess child(QStringLiteral("ExecutorTest.ListAsAnotherUserChild"), QStringLiteral("nobody"),
                             {{QStringLiteral("QB_SHARED"), root}});
    ASSERT_TRUE(child.waitForExit());
    // The output is taken before the mode is put back to 0700, which QTemporaryDir needs to open
    // and remove the folder at the end.
    const QByteArray output = child.output();
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("message: The system doesn't allow opening this folder. It belongs to "
                                "another user account or to the system.\n"))
        << output.toStdString();
}

TEST_F(ExecutorTest, DiagnosticsDescribeEveryRoot) {
    const Json result = run("diagnostics");
    std::vector<std::string> keys;
    for (const auto& item : result.items()) {
        keys.push_back(item.key());
    }
    // The whole list is compared, so a key added to the result fails here until it is listed.
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "os", "qtVersion", "roots"}));
    // Written out, so it has to be changed together with the version of the program.
    EXPECT_EQ(result["appVersion"], "0.3.6");
    EXPECT_EQ(result["os"].get<std::string>().rfind("linux ", 0), 0u);
    EXPECT_EQ(result["roots"][0]["present"], true);
    EXPECT_GT(result["roots"][0]["totalBytes"].get<std::int64_t>(), 0);
    // A missing root is still listed, with zero sizes, so the answer has one element for each
    // root.
    EXPECT_EQ(result["roots"][1],
              (Json{{"path", toUtf8(other)}, {"present", false}, {"freeBytes", 0}, {"totalBytes", 0}}));
}

// A server that swaps a folder of a shared root for a link to an outside folder between the
// sandbox's check of a path and its use: what it gains must be nothing. Each case runs on a tree
// of its own: docs/B is a folder of the root, docs/Y a link to outside/, which holds what must
// stay unread and untouched. The swap moves B away and Y to B.
class ExecutorRaces : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks how paths are walked: true forces the walk component by component, false
    // leaves the default.
    void SetUp() override { files::_forceComponentWalk(GetParam()); }
    void TearDown() override {
        // Hook and walk are settings of the whole process. They are reset here as well as in the
        // test, because a failed ASSERT leaves the test early, and the hook refers to local
        // variables that are gone by then.
        rooted::setCheckpointHook(nullptr);
        files::_forceComponentWalk(false);
    }
};

struct RaceCase {
    const char* point; // the checkpoint at which the swap happens
    const char* type;
    Json payload;        // "@" stands for the root
    std::string message; // "@" stands for the root; empty: the command does not fail
};

// Rebuilds a JSON value with the root filled in, going down through objects and arrays. With the
// root /tmp/t/docs, "@/B" becomes "/tmp/t/docs/B". Keys, numbers and booleans are left as they
// are.
Json withRoot(const Json& value, const std::string& root) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        // Only the first "@" of a string is replaced, so a payload value or message may hold one.
        if (const auto at = text.find('@'); at != std::string::npos) {
            text.replace(at, 1, root);
        }
        return text;
    }
    Json result = value;
    if (value.is_object()) {
        for (auto& [key, item] : result.items()) {
            item = withRoot(item, root);
        }
    }
    if (value.is_array()) {
        for (auto& item : result) {
            item = withRoot(item, root);
        }
    }
    return result;
}

TEST_P(ExecutorRaces, ALinkSwappedInAfterTheCheckLeadsNowhere) {
    const std::string outside = "Path is outside the folders shared with Pellomar: ";
    const RaceCase cases[] = {
        {"list", "list", {{"path", "@/B"}, {"recursive", true}}, outside + "@/B"},
        {"prune", "prune", {{"path", "@/B"}}, outside + "@/B"},
        {"copy", "copy", {{"from", "@/B/inside.txt"}, {"to", "@/copy.txt"}}, outside + "@/B/inside.txt"},
        {"copy", "copy", {{"from", "@/a.txt"}, {"to", "@/B/secret.txt"}}, outside + "@/B/secret.txt"},
        {"move", "move", {{"from", "@/B/inside.txt"}, {"to", "@/moved.txt"}}, outside + "@/B/inside.txt"},
        {"move", "move", {{"from", "@/a.txt"}, {"to", "@/B/a.txt"}}, outside + "@/B/a.txt"},
        {"move",
         "rename",
         {{"path", "@/B/inside.txt"}, {"newName", "renamed.txt"}},
         outside + "@/B/inside.txt"},
        {"mkdir", "mkdir", {{"path", "@/B/made"}}, outside + "@/B/made"},
        {"delete", "delete", {{"path", "@/B/inside.txt"}}, outside + "@/B/inside.txt"},
        {"restore", "restore", {{"path", "@/B/trashed.txt"}}, outside + "@/B/trashed.txt"},
        {"send",
         "transfer_send",
         {{"transferId", "t1"}, {"path", "@/B/secret.txt"}, {"totalBytes", 6}, {"chunkSize", 64}},
         outside + "@/B/secret.txt"},
        {"receive",
         "transfer_receive",
         {{"transferId", "t2"}, {"folder", "@/B"}, {"name", "got.txt"}, {"totalBytes", 4}},
         outside + "@/B"},
        {"preview", "thumbnails", {{"paths", {"@/B/inside.jpg"}}}, ""},
    };
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " swapped at " + c.point);
        QTemporaryDir dir;
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        const QString root = base + QStringLiteral("/docs");
        const QString away = base + QStringLiteral("/outside");
        QImage red(40, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        QImage blue = red;
        blue.fill(Qt::blue);
        writeFile(root + QStringLiteral("/a.txt"), "a");
        writeFile(root + QStringLiteral("/B/inside.txt"), "inside");
        writeFile(root + QStringLiteral("/B/secret.txt"), "inside");
        writeFile(root + QStringLiteral("/B/trashed.txt"), "trashed");
        ASSERT_TRUE(red.save(root + QStringLiteral("/B/inside.jpg")));
        writeFile(away + QStringLiteral("/secret.txt"), "secret");
        writeFile(away + QStringLiteral("/inside.txt"), "secret");
        ASSERT_TRUE(blue.save(away + QStringLiteral("/inside.jpg")));
        ASSERT_TRUE(QFile::link(away, root + QStringLiteral("/Y")));

        TestServer server;
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        server.script("GET", "/api/agent/transfers/.*",
                      {Reply::text("data", 200, "application/octet-stream")});
        server.script("PUT", "/api/agent/transfers/.*", {Reply::json({{"nextOffset", 6}})});
        auto api = std::make_shared<AgentApi>(server.url(), QStringLiteral("tok"));
        auto sandbox = std::make_shared<const Sandbox>(QStringList{root});
        IndexerOptions indexing;
        indexing.clock = std::make_shared<quillbox::test::FakeClock>();
        auto indexer = std::make_shared<Indexer>(api, sandbox, indexing);
        auto transfers = std::make_shared<TransferWorker>(api, sandbox, indexer, nullptr);
        auto cache = std::make_shared<ThumbnailCache>(base + QStringLiteral("/cache"), 1 << 20);
        auto trash = std::make_shared<FolderTrash>(sandbox);
        CommandExecutor executor(cache, sandbox, api, trash, indexer, transfers);
        const auto run = [&](const char* type, Json payload) {
            return await(
                executor.execute({QStringLiteral("c1"), QString::fromLatin1(type), std::move(payload)}));
        };
        if (std::string(c.type) == "restore") {
            run("delete", {{"path", toUtf8(root + QStringLiteral("/B/trashed.txt"))}});
        }
        server.clearRequests();

        std::atomic<int> swaps{0};
        rooted::setCheckpointHook([&](std::string_view point) {
            if (point == c.point && swaps++ == 0) {
                ASSERT_TRUE(QFile::rename(root + QStringLiteral("/B"), root + QStringLiteral("/B-away")));
                ASSERT_TRUE(QFile::rename(root + QStringLiteral("/Y"), root + QStringLiteral("/B")));
            }
        });
        std::string message;
        Json result;
        try {
            result = run(c.type, withRoot(c.payload, toUtf8(root)));
        } catch (const std::exception& e) {
            message = e.what();
        }
        rooted::setCheckpointHook(nullptr);
        EXPECT_EQ(swaps.load(), 1);
        EXPECT_EQ(message, withRoot(c.message, toUtf8(root)).get<std::string>());

        // Outside: as it was, and nothing of it reached the server.
        EXPECT_EQ(QDir(away).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  (QStringList{QStringLiteral("inside.jpg"), QStringLiteral("inside.txt"),
                               QStringLiteral("secret.txt")}));
        EXPECT_EQ(readFile(away + QStringLiteral("/secret.txt")), "secret");
        EXPECT_EQ(readFile(away + QStringLiteral("/inside.txt")), "secret");
        for (const auto& request : server.requests()) {
            EXPECT_EQ(request.body.find("secret"), std::string::npos) << request.path;
            EXPECT_EQ(request.method, "POST") << request.path; // no chunk went either way
            EXPECT_EQ(request.body.find("/B/"), std::string::npos) << request.body;
        }
        if (std::string(c.type) == "thumbnails") {
            EXPECT_TRUE(result["thumbs"][toUtf8(root + QStringLiteral("/B/inside.jpg"))].is_null());
        }
        // What was in B is where the swap put it, whole.
        EXPECT_EQ(readFile(root + QStringLiteral("/B-away/inside.txt")), "inside");
    }
}

// Runs all the cases twice, once for each way of walking a path.
INSTANTIATE_TEST_SUITE_P(BothWalks, ExecutorRaces, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names in place of 0 and 1.
                             return info.param ? "ComponentByComponent" : "Openat2";
                         });

// A pipe in a shared root is never opened for content: a preview of it is null at once and a copy
// of it fails; nothing waits for a writer that never comes.
TEST_F(ExecutorTest, APipeIsNeitherPreviewedNorCopied) {
    // The name ends in .jpg, so the pipe can't be told from a picture by its extension.
    const QString pipe = root + QStringLiteral("/a.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const Json thumbs = run("thumbnails", {{"paths", {toUtf8(pipe)}}})["thumbs"];
    EXPECT_TRUE(thumbs[toUtf8(pipe)].is_null());
    EXPECT_EQ(messageOf("copy", {{"from", toUtf8(pipe)}, {"to", at("b.jpg")}}),
              "Copy: " + toUtf8(pipe) + ": Only files and folders can be copied");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("b.jpg"))));
    // A pipe reports a size of 0, so the announced size agrees with it and the refusal has to come
    // from the kind of file.
    EXPECT_EQ(messageOf("transfer_send",
                        {{"transferId", "t"}, {"path", toUtf8(pipe)}, {"totalBytes", 0}, {"chunkSize", 8}}),
              "Open file: " + toUtf8(pipe) + ": Not a regular file");
}

// Gives a reason each time it is asked, so a transfer under it is held back. The same text is
// expected in the activity record.
class HeldBack final : public NetworkPolicy {
public:
    QCoro::Task<std::optional<QString>> blockReason() override {
        co_return QStringLiteral("Waiting for a connection that isn't metered");
    }
};

// Every command leaves one record of what it did to which paths and how it ended; the record
// never holds the token or file contents.
TEST_F(ExecutorTest, EachCommandLeavesOneActivityRecord) {
    writeFile(QString::fromStdString(at("a.txt")), "hello");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(at("red.png"))));
    const QByteArray download = "downloaded bytes";
    server.on("GET", "/api/agent/transfers/t-1/data", [&](const test::RecordedRequest&) {
        Reply reply = Reply::text(download.toStdString(), 200, "application/octet-stream");
        // The digest is taken from exactly the bytes sent, so the chunk matches its header.
        reply.headers.emplace_back("x-chunk-sha256", sha256Hex(download).toStdString());
        return reply;
    });
    using Outcome = ActivityRecord::Outcome;
    // `bytes` and `previews` are empty unless a row names them, and they are compared for each
    // row: a command that moves no file data must not record a size.
    struct Case {
        const char* type;
        Json payload;
        Outcome outcome;
        std::string path, target, message;
        std::optional<std::int64_t> bytes = std::nullopt, previews = std::nullopt;
    };
    // The rows run in order on one tree: "new" becomes "renamed", b.txt is copied from a.txt,
    // moved into "renamed", deleted there and restored. A received file has a target but no source
    // path. Of the three thumbnail paths only the first is recorded, with one preview, since a.txt
    // is no picture and gone.png doesn't exist. A failed rename records no target, and the path 7,
    // being no text, is left empty.
    const Case cases[] = {
        {"mkdir", {{"path", at("new")}}, Outcome::done, at("new"), ""},
        {"rename", {{"path", at("new")}, {"newName", "renamed"}}, Outcome::done, at("new"), at("renamed")},
        {"copy", {{"from", at("a.txt")}, {"to", at("b.txt")}}, Outcome::done, at("a.txt"), at("b.txt")},
        {"move",
         {{"from", at("b.txt")}, {"to", at("renamed/b.txt")}},
         Outcome::done,
         at("b.txt"),
         at("renamed/b.txt")},
        {"delete", {{"path", at("renamed/b.txt")}}, Outcome::done, at("renamed/b.txt"), ""},
        {"restore", {{"path", at("renamed/b.txt")}}, Outcome::done, at("renamed/b.txt"), at("renamed/b.txt")},
        {"list", {{"path", toUtf8(root)}}, Outcome::done, toUtf8(root), ""},
        {"thumbnails",
         {{"paths", {at("red.png"), at("a.txt"), at("gone.png")}}},
         Outcome::done,
         at("red.png"),
         "",
         "",
         std::nullopt,
         1},
        {"transfer_receive",
         {{"transferId", "t-1"},
          {"totalBytes", download.size()},
          {"folder", toUtf8(root)},
          {"name", "d.bin"}},
         Outcome::done,
         "",
         at("d.bin"),
         "",
         download.size()},
        {"diagnostics", Json::object(), Outcome::done, "", ""},
        {"delete",
         {{"path", at("gone.txt")}},
         Outcome::failed,
         at("gone.txt"),
         "",
         "Not found: " + at("gone.txt")},
        {"rename",
         {{"path", at("a.txt")}, {"newName", "x/y"}},
         Outcome::failed,
         at("a.txt"),
         "",
         "Invalid name: x/y"},
        {"format_disk", {{"path", 7}}, Outcome::failed, "", "", "Unsupported command: format_disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The log keeps growing over the rows, so each one is judged by what it adds.
        const std::size_t before = readActivity(*activity).size();
        try {
            // The exception is dropped on purpose: how the command ended is read from its record.
            run(c.type, c.payload);
        } catch (const std::exception&) {
        }
        const std::vector<ActivityRecord> records = readActivity(*activity);
        // ASSERT, because only if exactly one record was added does back() belong to this command.
        ASSERT_EQ(records.size(), before + 1);
        const ActivityRecord& record = records.back();
        EXPECT_EQ(record.kind.toStdString(), c.type);
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.path.toStdString(), c.path);
        EXPECT_EQ(record.target.toStdString(), c.target);
        EXPECT_EQ(record.message.toStdString(), c.message);
        EXPECT_EQ(record.bytes, c.bytes);
        EXPECT_EQ(record.previews, c.previews);
        EXPECT_FALSE(record.local);
        // The trash entry is known only if the deletion succeeded; the row for gone.txt has none.
        if (std::string(c.type) == "delete" && c.outcome == Outcome::done) {
            EXPECT_TRUE(record.trashedAs.startsWith(root + QStringLiteral("/.quillbox-trash/")));
        }
    }
    // The raw file is searched, not the parsed records, so text in a field the test doesn't know
    // would be found too. "tok" is the token handed to AgentApi, "hello" the content of a.txt.
    QFile file(activity->file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_FALSE(written.contains("tok"));
    EXPECT_FALSE(written.contains("hello"));
    EXPECT_FALSE(written.contains("downloaded bytes"));

    // A transfer held back by the network policy is deferred, with the size it announced.
    make({root, other}, std::make_shared<HeldBack>());
    // Deferral has an exception type of its own, which keeps it apart from a failure.
    EXPECT_THROW(run("transfer_send",
                     {{"transferId", "t-2"}, {"path", at("a.txt")}, {"totalBytes", 5}, {"chunkSize", 8}}),
                 DeferCommand);
    // make() kept the activity log, so the new executor's record follows those of the old one.
    const ActivityRecord deferred = lastRecord();
    EXPECT_EQ(deferred.kind, QStringLiteral("transfer_send"));
    EXPECT_EQ(deferred.outcome, Outcome::deferred);
    EXPECT_EQ(deferred.path.toStdString(), at("a.txt"));
    // Nothing was sent; 5 is the size given in the payload.
    EXPECT_EQ(deferred.bytes, 5);
    EXPECT_EQ(deferred.message, QStringLiteral("Waiting for a connection that isn't metered"));
}

} // namespace
