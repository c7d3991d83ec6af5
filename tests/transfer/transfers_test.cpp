#include "transfer/transfers.h"

#include "files/sandbox.h"
#include "index/indexer.h"
#include "phone/phone_network_policy.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/hostile_server.h"
#include "support/printers.h"
#include "support/scratch_mount.h"
#include "support/test_server.h"
#include "transfer/digest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <numeric>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::Answer;
using quillbox::test::await;
using quillbox::test::HostileServer;
using quillbox::test::RecordedRequest;
using quillbox::test::Reply;
using quillbox::test::TestServer;

namespace {

// Repeatable bytes. With i * 31 alone they would repeat every 256 bytes, and the chunks at 0 and
// 4096 would be the same; i / 7 stretches the period to 1792 bytes. Byte 0 is 0 and byte 4096 is
// 585 & 0xff = 73, so data written at the wrong offset shows.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 7) & 0xff);
    }
    return bytes;
}

// A file that cannot be opened reads as empty, so a test for a missing file has to ask
// QFileInfo::exists() instead.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs the task to its end and gives the exception's text, or a fixed text when there was none, so
// that success and failure can be compared in the same way. An exception that does not derive from
// std::exception passes through.
std::string messageOf(QCoro::Task<Json>&& task) {
    try {
        test::await(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// Reports the connections it was built with, so a network policy gives the same result whatever
// network the machine is on.
class FixedConnectivity final : public Connectivity {
public:
    explicit FixedConnectivity(QList<ConnectionKind> kinds) : kinds_(std::move(kinds)) {}
    QCoro::Task<QList<ConnectionKind>> currentKinds() override { co_return kinds_; }

private:
    QList<ConnectionKind> kinds_;
};

// A shared root, the scripted server and a worker over them. The server serves `source` in
// chunks of `served` bytes for downloads, unless a test scripts the data endpoint itself. The
// worker's waits are recorded, not waited: they move its clock on instead.
class TransfersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Expected paths are compared as text, so the root starts from a path without links. Being
        // a folder below the temporary one, it leaves room beside it for files that are outside
        // the share.
        root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/share");
        ASSERT_TRUE(QDir().mkpath(root));
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        // A route added later for the same path wins over this one. It reads source and served
        // when a request comes, on the server's thread, so tests set them before a transfer
        // starts. With 10000 bytes and chunks of 4096, offset 8192 gives the last 1808 bytes.
        server.on("GET", data, [this](const RecordedRequest& request) {
            const qsizetype offset = std::stoll(request.param("offset"));
            const QByteArray chunk = source.mid(offset, served);
            Reply reply = Reply::text(chunk.toStdString(), 200, "application/octet-stream");
            reply.headers.emplace_back("x-chunk-sha256", sha256Hex(chunk).toStdString());
            return reply;
        });
    }

    TransferWorker worker(std::shared_ptr<NetworkPolicy> policy = nullptr) {
        return workerFor(server.url(), std::move(policy));
    }

    TransferWorker workerFor(const QString& url, std::shared_ptr<NetworkPolicy> policy = nullptr,
                             std::stop_token stop = {}, std::shared_ptr<TransferBoard> board = nullptr) {
        auto api = std::make_shared<AgentApi>(url, QStringLiteral("tok"), limits);
        auto sandbox = std::make_shared<const Sandbox>(QStringList{root});
        IndexerOptions indexing;
        indexing.clock = std::make_shared<quillbox::test::FakeClock>();
        auto indexer = std::make_shared<Indexer>(api, sandbox, indexing);
        TransferOptions options;
        options.clock = clock;
        options.stop = std::move(stop);
        options.board = std::move(board);
        return TransferWorker(api, sandbox, indexer, std::move(policy), options);
    }

    // Announces the size that source has at the time of the call, so a test that changes source
    // does so first. Without a folder the file goes into the root.
    Json download(const QString& name, const QString& folder = {}) const {
        return Json{{"transferId", "t-1"},
                    {"totalBytes", source.size()},
                    {"folder", toUtf8(folder.isEmpty() ? root : folder)},
                    {"name", toUtf8(name)}};
    }

    // The size is the caller's to give, not read from the file, so that a test can announce a
    // wrong one.
    Json upload(const QString& path, std::int64_t totalBytes, std::int64_t chunkSize) const {
        return Json{{"transferId", "t-1"},
                    {"totalBytes", totalBytes},
                    {"chunkSize", chunkSize},
                    {"path", toUtf8(path)}};
    }

    QString at(const QString& name) const { return root + QLatin1Char('/') + name; }
    QString part() const { return at(QStringLiteral(".quillbox-part-t-1")); }
    // The offsets asked for since the last clearRequests(), in the order they came. A request
    // without a numeric offset makes std::stoll throw and so fails the test.
    std::vector<std::int64_t> offsets(const char* method) const {
        std::vector<std::int64_t> list;
        for (const auto& request : server.requests(method, data)) {
            list.push_back(std::stoll(request.param("offset")));
        }
        return list;
    }

    const std::string data = "/api/agent/transfers/t-1/data";
    QTemporaryDir dir;
    QString root;
    TestServer server;
    QByteArray source = pattern(10000);
    qsizetype served = 4096;
    ApiLimits limits;
    std::shared_ptr<quillbox::test::FakeClock> clock = std::make_shared<quillbox::test::FakeClock>();
    std::vector<Milliseconds>& waits = clock->sleeps;
};

// Neither new nor new/sub exists beforehand, so the download has to create them. 10000 bytes in
// chunks of 4096 take three requests, the last one for 1808 bytes.
TEST_F(TransfersTest, DownloadArrivesWholeUnderItsNameAndIsIndexed) {
    auto transfers = worker();
    const Json result =
        await(transfers.receive(download(QStringLiteral("photo.jpg"), at(QStringLiteral("new/sub")))));
    const QString target = at(QStringLiteral("new/sub/photo.jpg"));
    EXPECT_EQ(result, (Json{{"path", toUtf8(target)}, {"sizeBytes", 10000}}));
    EXPECT_EQ(readFile(target), source);
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("new/sub/.quillbox-part-t-1"))));
    EXPECT_EQ(offsets("GET"), (std::vector<std::int64_t>{0, 4096, 8192}));
    // The number of seconds the server is asked to hold its answer while it has no data.
    EXPECT_EQ(server.requests("GET", data).at(0).param("wait"), "20");
    const Json indexed = server.requests("POST", "/api/agent/index").at(0).json();
    EXPECT_EQ(indexed["entries"][0]["path"], toUtf8(target));
}

// From a part file of 5000 bytes the first chunk reaches up to 9096, and the second brings the
// last 904 bytes.
TEST_F(TransfersTest, DownloadResumesFromItsPartFile) {
    struct Case {
        qsizetype partLength;
        std::vector<std::int64_t> asked;
    };
    const Case cases[] = {
        {5000, {5000, 9096}},     // resumes at the part file's length
        {10000, {}},              // already complete: straight to the rename
        {20000, {0, 4096, 8192}}, // longer than the file: starts over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partLength);
        server.clearRequests();
        // left() cannot give more bytes than source has, so the part file that is too long is made
        // by pattern() at its full length.
        writeFile(part(), c.partLength <= source.size() ? source.left(c.partLength) : pattern(c.partLength));
        auto transfers = worker();
        // Each case saves under a name of its own; otherwise the second one would find the name
        // taken and get a numbered one.
        const Json result = await(transfers.receive(download(QStringLiteral("r%1.bin").arg(c.partLength))));
        EXPECT_EQ(offsets("GET"), c.asked);
        EXPECT_EQ(readFile(fromUtf8(result["path"].get<std::string>())), source);
    }
}

TEST_F(TransfersTest, DownloadWaitsOutEmptyAnswersAndAsksAgainForDamagedChunks) {
    // One chunk now holds the whole file, so the single good answer completes the download.
    served = 10000;
    Reply good = Reply::text(source.toStdString(), 200, "application/octet-stream");
    good.headers.emplace_back("x-chunk-sha256", sha256Hex(source).toStdString());
    Reply damaged = good;
    // One flipped bit keeps the length right, so only the digest can give the damage away.
    damaged.body[17] ^= 1;
    Reply emptyChunk = Reply::text("", 200, "application/octet-stream");
    emptyChunk.headers.emplace_back("x-chunk-sha256", sha256Hex(QByteArray()).toStdString());
    server.script("GET", data, {Reply::empty(204), Reply::empty(204), emptyChunk, damaged, good});
    auto transfers = worker();
    const Json result = await(transfers.receive(download(QStringLiteral("a.bin"))));
    EXPECT_EQ(readFile(at(QStringLiteral("a.bin"))), source);
    // None of the first four answers moves the offset: two of status 204, an empty chunk with a
    // correct digest, and a damaged one.
    EXPECT_EQ(offsets("GET"), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
    // Empty answers that came at once are paced by a growing pause; a damaged chunk is asked for
    // again at once.
    EXPECT_EQ(waits, (std::vector<Milliseconds>{1s, 2s, 4s}));
}

TEST_F(TransfersTest, DownloadGivesUpOnChunksThatKeepArrivingDamaged) {
    Reply damaged = Reply::text("xyz", 200, "application/octet-stream");
    // Four characters cannot equal a SHA-256 digest in hex, so each repeat of this answer counts
    // as damaged.
    damaged.headers.emplace_back("x-chunk-sha256", "0000");
    server.script("GET", data, {damaged});
    auto transfers = worker();
    EXPECT_EQ(messageOf(transfers.receive(download(QStringLiteral("a.bin")))),
              "Download failed: the data at offset 0 kept arriving damaged");
    // The damaged chunk is asked for eight times in all, and then the part file goes too, so a
    // later try would start from nothing.
    EXPECT_EQ(server.count("GET", data), 8u);
    EXPECT_FALSE(QFileInfo::exists(part()));
}

// Seven calls in all: the first and six retries, after pauses that double from 2 s and stay at 32
// s. After six answers of 503 the seventh call gets the good reply; with seven of them the last
// call fails as well and its status becomes the message.
TEST_F(TransfersTest, ChunkCallsRetryServerTroubleSixTimes) {
    const std::vector<Milliseconds> backoff{2s, 4s, 8s, 16s, 32s, 32s};
    for (const bool recovers : {true, false}) {
        SCOPED_TRACE(recovers ? "recovers" : "gives up");
        waits.clear();
        server.clearRequests();
        std::vector<Reply> replies(recovers ? 6 : 7, Reply::empty(503));
        replies.push_back(Reply::json({{"nextOffset", 3}}));
        // The new script hides the one of the round before, so the second round starts at its own
        // first reply.
        server.script("PUT", data, replies);
        writeFile(at(QStringLiteral("up.txt")), "abc");
        auto transfers = worker();
        const std::string outcome = messageOf(transfers.send(upload(at(QStringLiteral("up.txt")), 3, 1024)));
        EXPECT_EQ(outcome, recovers ? "(no failure)" : "Upload failed (HTTP 503)");
        EXPECT_EQ(waits, backoff);
        EXPECT_EQ(server.count("PUT", data), 7u);
    }
    server.script("GET", data, {Reply::empty(503)});
    waits.clear();
    // Running out of retries must leave these 100 bytes as they are, unlike a refusal, which
    // removes the part file.
    writeFile(part(), source.left(100));
    auto transfers = worker();
    EXPECT_EQ(messageOf(transfers.receive(download(QStringLiteral("x")))), "Download failed (HTTP 503)");
    EXPECT_EQ(waits, backoff);
    EXPECT_EQ(readFile(part()), source.left(100)); // kept for a later try
}

// A refusal ends a download at once, and nothing will resume it: its part file goes.
TEST_F(TransfersTest, RefusalsEndATransferAtOnce) {
    struct Case {
        Reply reply;
        const char* message;
    };
    const Case cases[] = {
        {Reply::empty(410), "Transfer was canceled"},
        {Reply::empty(401), "This device was disconnected from Pellomar. Pair it again."},
        {Reply::empty(429), "Download failed (HTTP 429)"},
        {Reply::empty(404), "Download failed (HTTP 404)"},
    };
    for (const Case& c : cases) {
        // Written anew for each case, because the refusal before it removed the file.
        writeFile(part(), source.left(100));
        server.script("GET", data, {c.reply});
        auto transfers = worker();
        EXPECT_EQ(messageOf(transfers.receive(download(QStringLiteral("a.bin")))), c.message);
        // waits is not cleared between the cases, so this covers the earlier ones too. Even 429 is
        // final for a download, whereas an upload waits and asks again.
        EXPECT_TRUE(waits.empty());
        EXPECT_FALSE(QFileInfo::exists(part())) << c.message;
    }
}

TEST_F(TransfersTest, DownloadTakesTheFirstFreeName) {
    source = "x";
    writeFile(at(QStringLiteral("report.pdf")), "1");
    writeFile(at(QStringLiteral("report (1).pdf")), "2");
    writeFile(at(QStringLiteral(".profile")), "3");
    QDir().mkpath(at(QStringLiteral("Photos")));
    auto transfers = worker();
    EXPECT_EQ(await(transfers.receive(download(QStringLiteral("report.pdf"))))["path"],
              toUtf8(at(QStringLiteral("report (2).pdf"))));
    EXPECT_EQ(await(transfers.receive(download(QStringLiteral(".profile"))))["path"],
              toUtf8(at(QStringLiteral(".profile (1)"))));
    EXPECT_EQ(await(transfers.receive(download(QStringLiteral("Photos"))))["path"],
              toUtf8(at(QStringLiteral("Photos (1)"))));
    EXPECT_EQ(readFile(at(QStringLiteral("report.pdf"))), QByteArray("1"));
}

TEST_F(TransfersTest, InvalidNamesAreRefusedBeforeAnythingIsCreated) {
    // The cases share this folder, so the checks at the end, that it does not exist and that no
    // request was made, cover each refusal in the test.
    const QString folder = at(QStringLiteral("not-yet"));
    auto transfers = worker();
    for (const char* name : {"a/b", "a\\b", ".", "..", ""}) {
        EXPECT_EQ(messageOf(transfers.receive(download(QString::fromUtf8(name), folder))),
                  "Bad state: Invalid file name")
            << name;
    }
    // The id becomes part of the part file's name, so a separator in it could lead out of the
    // folder; it is refused with the same message as a bad name.
    for (const char* id : {"../t", "a\\b"}) {
        Json payload = download(QStringLiteral("ok.txt"), folder);
        payload["transferId"] = id;
        EXPECT_EQ(messageOf(transfers.receive(payload)), "Bad state: Invalid file name") << id;
    }
    // The agent's own names are never made by the server: a file named like its trash folder would
    // break every later deletion in the root.
    for (const char* name : {".quillbox-trash", ".quillbox-part-t1"}) {
        EXPECT_EQ(messageOf(transfers.receive(download(QString::fromUtf8(name), folder))),
                  "Protected path: " + (folder + QLatin1Char('/') + QString::fromUtf8(name)).toStdString())
            << name;
    }
    // What the file system would refuse as the final name fails before the first byte, naming
    // the target rather than the part file.
    const struct {
        QString name;
        std::string message;
    } refused[] = {
        {QString(256, u'a'),
         "Save download: " + folder.toStdString() + "/" + std::string(256, 'a') + ": File name too long"},
        {QString(128, QChar(0x00e9)), "Save download: " + folder.toStdString() + "/" +
                                          QString(128, QChar(0x00e9)).toStdString() + ": File name too long"},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
         "Save download: " + folder.toStdString() + "/a\u2400b: A file name cannot contain a NUL character"},
    };
    // The limit of 255 counts bytes, not characters. 256 letters "a" take 256 bytes, and so do 128
    // of U+00E9, at two bytes each in UTF-8. The NUL in the third name appears in the message as
    // the visible sign U+2400.
    for (const auto& c : refused) {
        EXPECT_EQ(messageOf(transfers.receive(download(c.name, folder))), c.message);
    }
    Json longId = download(QStringLiteral("ok.txt"), folder);
    // The prefix ".quillbox-part-" has 15 characters, so an id of 250 would make a part file's
    // name of 265 bytes, more than the 255 a name may have.
    longId["transferId"] = std::string(250, 't');
    EXPECT_EQ(messageOf(transfers.receive(longId)), "Bad state: Invalid file name");
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(TransfersTest, PayloadsAreReadStrictly) {
    auto transfers = worker();
    Json badTotal = download(QStringLiteral("a"));
    // Digits in a string are not taken as a number.
    badTotal["totalBytes"] = "10";
    EXPECT_EQ(messageOf(transfers.receive(badTotal)), "Invalid payload: \"totalBytes\" must be a number");
    Json noName = download(QStringLiteral("a"));
    // A missing field gives the same message as one of the wrong type.
    noName.erase("name");
    EXPECT_EQ(messageOf(transfers.receive(noName)), "Invalid payload: \"name\" must be a string");
    writeFile(at(QStringLiteral("f")), "abc");
    // Chunks of 0 bytes would never move an upload on.
    EXPECT_EQ(messageOf(transfers.send(upload(at(QStringLiteral("f")), 3, 0))),
              "Invalid payload: \"chunkSize\" must be at least 1");
    // The message names the path the payload gave: the folder for a download, the file itself for
    // an upload.
    EXPECT_EQ(messageOf(transfers.receive(download(QStringLiteral("a"), QStringLiteral("/etc")))),
              "Path is outside the folders shared with Pellomar: /etc");
    EXPECT_EQ(messageOf(transfers.send(upload(QStringLiteral("/etc/passwd"), 3, 4))),
              "Path is outside the folders shared with Pellomar: /etc/passwd");
}

// The engine's stop reaches a transfer in the middle of a chunk the server holds back: the
// exchange is called off at once, the command is deferred, and a download keeps what it had.
TEST_F(TransfersTest, AStopCallsOffTheChunkUnderWayAndDefersTheTransfer) {
    writeFile(at(QStringLiteral("up.bin")), source);
    const auto heldBack = [](const RecordedRequest& request, Reply reply) {
        if (request.param("offset") == "4096") {
            reply.delay = std::chrono::seconds(5);
        }
        return reply;
    };
    server.on("GET", data, [this, heldBack](const RecordedRequest& request) {
        const QByteArray chunk = source.mid(std::stoll(request.param("offset")), served);
        Reply reply = Reply::text(chunk.toStdString(), 200, "application/octet-stream");
        reply.headers.emplace_back("x-chunk-sha256", sha256Hex(chunk).toStdString());
        return heldBack(request, reply);
    });
    server.on("PUT", data, [heldBack](const RecordedRequest& request) {
        return heldBack(request,
                        Reply::json({{"nextOffset", std::stoll(request.param("offset")) +
                                                        static_cast<long long>(request.body.size())}}));
    });
    for (const bool upload_ : {false, true}) {
        SCOPED_TRACE(upload_ ? "upload" : "download");
        server.clearRequests();
        std::stop_source stop;
        auto transfers = workerFor(server.url(), nullptr, stop.get_token());
        auto running = upload_ ? transfers.send(upload(at(QStringLiteral("up.bin")), source.size(), 4096))
                               : transfers.receive(download(QStringLiteral("down.bin")));
        ASSERT_TRUE(
            test::spinUntil([&] { return server.requests(upload_ ? "PUT" : "GET", data).size() == 2; }));
        stop.request_stop();
        ASSERT_TRUE(test::spinUntil([&] { return running.isReady(); }, std::chrono::seconds(2)));
        EXPECT_THROW(await(std::move(running)), DeferCommand);
        if (!upload_) {
            EXPECT_EQ(readFile(part()), source.left(4096));
            EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("down.bin"))));
        }
    }
}

// The user cancels a transfer in the middle of a chunk the server holds back: the exchange is
// called off at once, the transfer fails with the words the server is told, a download leaves no
// part file, and the board shows it cancelled where it stood. One that runs to its end shows done.
TEST_F(TransfersTest, ACancelCallsOffTheChunkUnderWayAndFailsTheTransfer) {
    writeFile(at(QStringLiteral("up.bin")), source);
    const auto heldBack = [](const RecordedRequest& request, Reply reply) {
        if (request.param("offset") == "4096") {
            reply.delay = std::chrono::seconds(5);
        }
        return reply;
    };
    server.on("GET", data, [this, heldBack](const RecordedRequest& request) {
        const QByteArray chunk = source.mid(std::stoll(request.param("offset")), served);
        Reply reply = Reply::text(chunk.toStdString(), 200, "application/octet-stream");
        reply.headers.emplace_back("x-chunk-sha256", sha256Hex(chunk).toStdString());
        return heldBack(request, reply);
    });
    server.on("PUT", data, [heldBack](const RecordedRequest& request) {
        return heldBack(request,
                        Reply::json({{"nextOffset", std::stoll(request.param("offset")) +
                                                        static_cast<long long>(request.body.size())}}));
    });
    for (const bool upload_ : {false, true}) {
        SCOPED_TRACE(upload_ ? "upload" : "download");
        server.clearRequests();
        const auto board = TransferBoard::create();
        auto transfers = workerFor(server.url(), nullptr, {}, board);
        auto running = upload_ ? transfers.send(upload(at(QStringLiteral("up.bin")), source.size(), 4096))
                               : transfers.receive(download(QStringLiteral("down.bin")));
        ASSERT_TRUE(
            test::spinUntil([&] { return server.requests(upload_ ? "PUT" : "GET", data).size() == 2; }));
        ASSERT_EQ(board->records().size(), 1);
        EXPECT_EQ(board->records().front().state, TransferRecord::State::running);
        EXPECT_EQ(board->records().front().doneBytes, 4096);
        EXPECT_FALSE(board->cancel(QStringLiteral("t-2"))) << "no such transfer";
        EXPECT_TRUE(board->cancel(QStringLiteral("t-1")));
        ASSERT_TRUE(test::spinUntil([&] { return running.isReady(); }, std::chrono::seconds(2)));
        try {
            await(std::move(running));
            ADD_FAILURE() << "not cancelled";
        } catch (const CommandFailure& failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Cancelled on the computer"));
        }
        const TransferRecord shown = board->records().front();
        EXPECT_EQ(shown.state, TransferRecord::State::cancelled);
        EXPECT_EQ(shown.name, upload_ ? QStringLiteral("up.bin") : QStringLiteral("down.bin"));
        EXPECT_EQ(shown.direction,
                  upload_ ? TransferRecord::Direction::sent : TransferRecord::Direction::received);
        EXPECT_EQ(shown.doneBytes, 4096);
        EXPECT_EQ(shown.totalBytes, source.size());
        EXPECT_EQ(server.requests(upload_ ? "PUT" : "GET", data).size(), 2u)
            << "nothing asked after the cancel";
        if (!upload_) {
            EXPECT_FALSE(QFileInfo::exists(part()));
            EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("down.bin"))));
        }
        EXPECT_FALSE(board->cancel(QStringLiteral("t-1"))) << "ended already";
    }

    const auto board = TransferBoard::create();
    server.on("GET", data, [this](const RecordedRequest& request) {
        const QByteArray chunk = source.mid(std::stoll(request.param("offset")), served);
        Reply reply = Reply::text(chunk.toStdString(), 200, "application/octet-stream");
        reply.headers.emplace_back("x-chunk-sha256", sha256Hex(chunk).toStdString());
        return reply;
    });
    auto whole = workerFor(server.url(), nullptr, {}, board);
    await(whole.receive(download(QStringLiteral("whole.bin"))));
    ASSERT_EQ(board->records().size(), 1);
    EXPECT_EQ(board->records().front().state, TransferRecord::State::done);
    EXPECT_EQ(board->records().front().doneBytes, source.size());
    EXPECT_EQ(readFile(at(QStringLiteral("whole.bin"))), source);
}

TEST_F(TransfersTest, UploadSendsEachChunkWithItsDigest) {
    writeFile(at(QStringLiteral("up.bin")), source);
    // Confirms exactly the bytes that came, so the position goes 0, 4096, 8192 and, with the last
    // 1808 bytes, 10000, which ends the upload.
    server.on("PUT", data, [](const RecordedRequest& request) {
        return Reply::json({{"nextOffset", std::stoll(request.param("offset")) +
                                               static_cast<long long>(request.body.size())}});
    });
    auto transfers = worker();
    EXPECT_EQ(await(transfers.send(upload(at(QStringLiteral("up.bin")), source.size(), 4096))),
              Json::object());
    const auto puts = server.requests("PUT", data);
    ASSERT_EQ(puts.size(), 3u);
    std::string sent;
    for (const auto& put : puts) {
        // The digest is worked out again from the body received, so it has to cover this chunk
        // alone and not the file so far.
        EXPECT_EQ(put.header("x-chunk-sha256"), sha256Hex(QByteArray::fromStdString(put.body)).toStdString());
        sent += put.body;
    }
    EXPECT_EQ(sent, source.toStdString());
    EXPECT_EQ(offsets("PUT"), (std::vector<std::int64_t>{0, 4096, 8192}));
}

// The 409 moves the worker from 0 to 3000 with no pause. The first 429 makes it wait the 5 s it
// names, and the second, whose retry-after is no number, 2 s. The last reply puts the position at
// 10000, the file's size, so the upload ends although the rest was not sent.
TEST_F(TransfersTest, UploadFollowsTheServersPosition) {
    writeFile(at(QStringLiteral("up.bin")), source);
    Reply slowDown = Reply::empty(429);
    slowDown.headers.emplace_back("retry-after", "5");
    Reply slowDownUnreadable = Reply::empty(429);
    slowDownUnreadable.headers.emplace_back("retry-after", "later");
    server.script("PUT", data,
                  {Reply::json({{"resumeFrom", 3 * 1000}}, 409), slowDown, slowDownUnreadable,
                   Reply::json({{"nextOffset", 10000}})});
    auto transfers = worker();
    await(transfers.send(upload(at(QStringLiteral("up.bin")), source.size(), 1000)));
    EXPECT_EQ(offsets("PUT"), (std::vector<std::int64_t>{0, 3000, 3000, 3000}));
    // The body has to be read again from the server's position; sending the first 1000 bytes under
    // the new offset would spoil the file.
    EXPECT_EQ(server.requests("PUT", data).at(1).body, source.mid(3000, 1000).toStdString());
    EXPECT_EQ(waits, (std::vector<Milliseconds>{5s, 2s}));
}

// The two directions differ: an empty upload still makes one PUT with an empty body, while an
// empty download is complete before the first request and makes no GET.
TEST_F(TransfersTest, AnEmptyFileIsOneEmptyChunk) {
    writeFile(at(QStringLiteral("empty")), QByteArray());
    server.script("PUT", data, {Reply::json({{"nextOffset", 0}})});
    auto transfers = worker();
    await(transfers.send(upload(at(QStringLiteral("empty")), 0, 4096)));
    ASSERT_EQ(server.count("PUT", data), 1u);
    EXPECT_EQ(server.requests("PUT", data)[0].body, "");

    source = QByteArray();
    const Json result = await(transfers.receive(download(QStringLiteral("empty-copy"))));
    EXPECT_EQ(result["sizeBytes"], 0);
    EXPECT_EQ(server.count("GET", data), 0u);
}

// A single byte between the announced size and the size on disk is enough, and it is found before
// the first chunk goes out.
TEST_F(TransfersTest, AFileChangedSinceItWasIndexedIsNotSent) {
    writeFile(at(QStringLiteral("up.bin")), source);
    auto transfers = worker();
    EXPECT_EQ(messageOf(transfers.send(upload(at(QStringLiteral("up.bin")), source.size() + 1, 4096))),
              "Bad state: File changed since it was indexed — refresh and try again");
    EXPECT_EQ(server.count("PUT", data), 0u);
}

TEST_F(TransfersTest, PhonePolicyDefersBothDirectionsBeforeAnyFileIsTouched) {
    const std::string waiting = "Waiting for Wi-Fi (mobile data is off for transfers)";
    auto policy = std::make_shared<PhoneNetworkPolicy>(
        false, std::make_shared<FixedConnectivity>(QList{ConnectionKind::mobile}));
    auto transfers = worker(policy);
    writeFile(at(QStringLiteral("up.bin")), source);
    // Progress from an earlier try, which a deferred download has to leave in place.
    writeFile(at(QStringLiteral("later/.quillbox-part-t-1")), source.left(10));
    // The type matters as much as the text: a DeferCommand is told apart from a failure, and its
    // text is read through message().
    try {
        await(transfers.send(upload(at(QStringLiteral("up.bin")), source.size(), 4096)));
        FAIL() << "not deferred";
    } catch (const DeferCommand& defer) {
        EXPECT_EQ(defer.message().toStdString(), waiting);
    }
    // The first download would have to create its folder, the second would go on from a part file
    // of 10 bytes; neither may happen while the policy holds transfers back.
    EXPECT_THROW(await(transfers.receive(download(QStringLiteral("a"), at(QStringLiteral("nowhere"))))),
                 DeferCommand);
    EXPECT_THROW(await(transfers.receive(download(QStringLiteral("a"), at(QStringLiteral("later"))))),
                 DeferCommand);
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("nowhere"))));
    EXPECT_EQ(readFile(at(QStringLiteral("later/.quillbox-part-t-1"))), source.left(10));
    EXPECT_EQ(server.requests().size(), 0u);
}

// The link lies inside the share but leads to a file beside it. Opening the part file through the
// link would overwrite that file, so its text is checked as well as the finished download.
TEST_F(TransfersTest, ALinkAtThePartFilesNameIsNotWrittenThrough) {
    const QString outside = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/outside.txt");
    writeFile(outside, "keep");
    ASSERT_TRUE(QFile::link(outside, part()));
    auto transfers = worker();
    await(transfers.receive(download(QStringLiteral("a.bin"))));
    EXPECT_EQ(readFile(outside), QByteArray("keep"));
    EXPECT_EQ(readFile(at(QStringLiteral("a.bin"))), source);
}

// 251 letters and ".bin" make 255 bytes, the most a name may have. As that name is taken, " (1)"
// is added, which makes 259 bytes. The error names this numbered form, the file that is there
// keeps its content, and no part file stays.
TEST_F(TransfersTest, ANameTakenWhoseNumberedFormIsTooLongFailsAndLeavesNothing) {
    const QString name = QString(251, u'a') + QStringLiteral(".bin");
    writeFile(at(name), "keep");
    source = "x";
    auto transfers = worker();
    EXPECT_EQ(messageOf(transfers.receive(download(name))),
              "Save download: " + at(QString(251, u'a') + QStringLiteral(" (1).bin")).toStdString() +
                  ": File name too long");
    EXPECT_EQ(readFile(at(name)), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(part()));
}

// Of the four files only the old part file of another transfer may go. The recent one may belong
// to a download still running, the old notes are not a part file, and the download's own part is
// resumed from 5000 although it is just as old.
TEST_F(TransfersTest, PartFilesLeftForADayAreRemovedByTheNextDownloadIntoTheirFolder) {
    const QDateTime twoDaysAgo = QDateTime::currentDateTimeUtc().addDays(-2);
    // Called after the content is written, as writing would set the time again. The file is opened
    // for reading and writing because WriteOnly would empty it.
    const auto age = [&](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(twoDaysAgo, QFileDevice::FileModificationTime));
    };
    writeFile(at(QStringLiteral(".quillbox-part-old")), "abandoned");
    age(at(QStringLiteral(".quillbox-part-old")));
    writeFile(at(QStringLiteral(".quillbox-part-recent")), "another download's");
    writeFile(at(QStringLiteral("old notes.txt")), "the user's");
    age(at(QStringLiteral("old notes.txt")));
    writeFile(part(), source.left(5000)); // this download's own: resumed, however old
    age(part());

    auto transfers = worker();
    await(transfers.receive(download(QStringLiteral("a.bin"))));
    EXPECT_EQ(offsets("GET"), (std::vector<std::int64_t>{5000, 9096}));
    EXPECT_EQ(readFile(at(QStringLiteral("a.bin"))), source);
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral(".quillbox-part-old"))));
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral(".quillbox-part-recent"))));
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("old notes.txt"))));
}

// The worker against a server that misbehaves on the data endpoint.
class TransfersAgainstAHostileServer : public TransfersTest {
protected:
    // Carries the true digest of its bytes, so a refusal of such a chunk comes from its size and
    // not from damage.
    static Answer chunk(const QByteArray& bytes) {
        Answer answer = Answer::bytes(bytes.toStdString());
        answer.headers.emplace_back("x-chunk-sha256", sha256Hex(bytes).toStdString());
        return answer;
    }

    // The names in the shared root.
    QStringList names() const {
        // Hidden entries are included because a part file's name begins with a dot and would
        // otherwise go unseen.
        return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Runs beside the fixture's ordinary server; a worker talks to it only when it is built with
    // this one's address.
    HostileServer hostile;
};

// Nothing past the announced size is ever written, whatever the server sends or announces; the
// download fails, and what it wrote goes with it.
TEST_F(TransfersAgainstAHostileServer, ADownloadNeverWritesPastItsSize) {
    // A chunk may hold no more than the file still lacks: 1000 bytes at the start and, once 600
    // have come, 400. The second chunk of 500 is therefore refused although it is shorter than the
    // whole file.
    source = pattern(1000);
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        const char* message;
    };
    const Case cases[] = {
        {"a chunk longer than the file",
         {chunk(pattern(1050))},
         "Download failed: the server sent a chunk of more than 1000 bytes"},
        {"a second chunk longer than what is left",
         {chunk(source.left(600)), chunk(pattern(500))},
         "Download failed: the server sent a chunk of more than 400 bytes"},
        {"300 MB announced",
         {Answer::flood(300'000'000)},
         "Download failed: the server sent a chunk of more than 1000 bytes"},
        {"an endless body",
         {Answer::endless()},
         "Download failed: the server sent a chunk of more than 1000 bytes"},
    };
    hostile.answerAgentBasics();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hostile.script("GET", data, c.answers);
        auto transfers = workerFor(hostile.url());
        EXPECT_EQ(messageOf(transfers.receive(download(QStringLiteral("a.bin")))), c.message);
        // An empty list means that neither the finished file nor a part file is left, so the next
        // case starts from an empty root.
        EXPECT_EQ(names(), QStringList());
        EXPECT_TRUE(waits.empty());
    }
    // 4u << 20 is 4 MiB, allowed on top of the kernel's buffers for the four cases together. A
    // worker that read the announced 300,000,000 bytes to the end before failing would go past it.
    EXPECT_LT(hostile.bodyBytesSent(), (4u << 20) + HostileServer::kernelBuffers());
}

// A server that answers at once with nothing (204, or 200 with an empty body and its digest) is
// asked again after a pause that grows up to the 20 s the server is asked to hold an answer, and
// back to 1 s once data comes; a download that gets nothing for 15 minutes fails.
TEST_F(TransfersAgainstAHostileServer, EmptyAnswersAtOnceArePacedAndEndADownloadThatGetsNothing) {
    source = pattern(1000);
    hostile.answerAgentBasics();
    hostile.script("GET", data,
                   {Answer::empty(204), chunk(QByteArray()), chunk(source.left(500)), Answer::empty(204),
                    chunk(source.mid(500))});
    auto transfers = workerFor(hostile.url());
    await(transfers.receive(download(QStringLiteral("a.bin"))));
    EXPECT_EQ(readFile(at(QStringLiteral("a.bin"))), source);
    // 1 s and 2 s follow the first two empty answers; the 500 bytes then set the pause back, so
    // the next 204 costs 1 s again.
    EXPECT_EQ(waits, (std::vector<Milliseconds>{1s, 2s, 1s}));

    for (const Answer& nothing : {Answer::empty(204), chunk(QByteArray())}) {
        SCOPED_TRACE(nothing.status);
        waits.clear();
        // Hides the fixture's member of the same name. Being new in each round, it counts the
        // requests of this case alone.
        HostileServer server;
        server.script("GET", data, {nothing});
        writeFile(part(), source.left(100));
        auto stalled = workerFor(server.url());
        EXPECT_EQ(messageOf(stalled.receive(download(QStringLiteral("b.bin")))),
                  "Download failed: no data arrived for 15 minutes");
        // Must hold before the next check reads six entries; an ASSERT ends the test here if there
        // are fewer.
        ASSERT_GE(waits.size(), 6u);
        EXPECT_EQ(std::vector<Milliseconds>(waits.begin(), waits.begin() + 6),
                  (std::vector<Milliseconds>{1s, 2s, 4s, 8s, 16s, 20s}));
        EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](Milliseconds wait) { return wait <= 20s; }));
        // The pauses meet the limit of 900 s exactly, so one of them has to be cut short: 1 + 2 +
        // 4 + 8 + 16 is 31 s, and steps of 20 s from there lead to 891 and then 911.
        EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), Milliseconds(0)), 15min);
        // One request for each pause: once the last pause has used up the time, the server is not
        // asked again.
        EXPECT_EQ(server.count("GET", data), waits.size());
        EXPECT_FALSE(QFileInfo::exists(part()));
        EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("b.bin"))));
    }
}

// A chunk whose body stalls half-way is given up at the time limit and asked for again; what it
// brought is cut off, so the part file keeps only checked data for a later try.
TEST_F(TransfersAgainstAHostileServer, AStalledChunkLeavesOnlyCheckedDataInThePartFile) {
    // This limit goes to the AgentApi, which is given no clock by the fixture, so it runs in real
    // time. It is kept short because seven tries wait it out, about 2 s in all.
    limits.chunkGetTimeout = 300ms;
    source = pattern(1000);
    writeFile(part(), source.left(100));
    // 900 bytes are what the file lacks after the 100 in its part file.
    hostile.script("GET", data, {Answer::stalled(900, pattern(50).toStdString())});
    auto transfers = workerFor(hostile.url());
    EXPECT_EQ(messageOf(transfers.receive(download(QStringLiteral("a.bin")))), "The request timed out");
    // A timeout is retried as server trouble is: the first call and six more.
    EXPECT_EQ(hostile.count("GET", data), 7u);
    EXPECT_EQ(readFile(part()), source.left(100));
}

// An upload whose data the server does not take (it keeps asking to slow down, or for the same
// offset again) is paced and fails after 15 minutes without progress.
TEST_F(TransfersAgainstAHostileServer, AnUploadTheServerDoesNotTakeEnds) {
    writeFile(at(QStringLiteral("up.bin")), source);
    const auto slowDown = [](const char* seconds) {
        Answer answer = Answer::empty(429);
        answer.headers.emplace_back("retry-after", seconds);
        return answer;
    };
    struct Case {
        const char* what;
        Answer answer;
        std::vector<Milliseconds> firstWaits;
    };
    // 9223372036854775 s is the largest whole number of seconds that fits in a signed 64-bit count
    // of milliseconds. Added to a clock that stands at 1000000 it would overflow, so it has to be
    // cut to the 15 minutes left. In the last case the 409 names the offset just sent; unlike a
    // 409 that moves the position, this is no progress and is paced.
    const Case cases[] = {
        {"slow down, a minute at a time", slowDown("60"), {60s, 60s, 60s}},
        {"slow down for ever", slowDown("9223372036854775"), {15min}},
        {"the same offset again", Answer::json({{"nextOffset", 0}}), {1s, 2s, 4s, 8s, 16s, 20s}},
        {"back to the start", Answer::json({{"resumeFrom", 0}}, 409), {1s, 2s, 4s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        waits.clear();
        // A server for each case, so the count at the end holds no requests from another one.
        HostileServer server;
        server.script("PUT", data, {c.answer});
        auto transfers = workerFor(server.url());
        EXPECT_EQ(messageOf(transfers.send(upload(at(QStringLiteral("up.bin")), source.size(), 4096))),
                  "Upload failed: the server took no data for 15 minutes");
        ASSERT_GE(waits.size(), c.firstWaits.size());
        EXPECT_EQ(
            std::vector<Milliseconds>(waits.begin(), waits.begin() + static_cast<long>(c.firstWaits.size())),
            c.firstWaits);
        // Whatever wait the server asks for, the total comes to the limit and not beyond it.
        EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), Milliseconds(0)), 15min);
        // Each request is followed by one wait, and none is sent after the last. For the endless
        // slow-down that is a single request.
        EXPECT_EQ(server.count("PUT", data), waits.size());
    }
}

// Faults of the disk that no retry mends end the download at once, with one message about the
// file the user waits for (never its part file), and leave no part file behind.
TEST_F(TransfersTest, AFullOrReadOnlyDiskFailsAtOnceNamingTheFile) {
    struct Case {
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        {"size=256k", "Not enough space on the disk for holiday.mp4 (needs 1.0 MB, 256 KB free)"},
        {"ro,size=256k", "holiday.mp4 can't be saved: the disk is read-only"},
    };
    source = pattern(1024 * 1024);
    served = 64 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        test::ScratchMount disk(root, c.options);
        if (!disk.mounted()) {
            GTEST_SKIP() << "mounting a small disk needs root";
        }
        waits.clear();
        auto transfers = worker();
        EXPECT_EQ(messageOf(transfers.receive(download(QStringLiteral("holiday.mp4")))), c.message);
        EXPECT_TRUE(waits.empty()) << "tried again";
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

} // namespace
