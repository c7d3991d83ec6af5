// The transfer chunk endpoints of the reference server, in both directions, and the admin calls
// that start transfers and hand out their contents.
#include "devserver/crypto.h"
#include "devserver/transfers.h"
#include "devserver_fixture.h"

#include <algorithm>
#include <future>
#include <thread>

using namespace pellomar::devserver;
using namespace pellomar::devserver::test;
using namespace std::chrono_literals;

namespace {

// Holds copies of the parts of a response that the tests compare, so they outlive the httplib
// result. An empty body becomes JSON null, because Json::parse would throw on it.
struct Answer {
    int status = 0;
    std::string body;
    std::string digest;
    Json json() const { return body.empty() ? Json(nullptr) : Json::parse(body); }
};

// Gives each test one paired device and one indexed file of ten bytes. The helpers play both
// sides: put, get and report speak as the device with its bearer token, while download, upload and
// transfer make the admin calls. "Download" and "upload" are seen from the admin's side, so a
// download makes the device send its file in chunks.
class TransfersTest : public DevServerTest {
protected:
    void SetUp() override {
        DevServerTest::SetUp();
        // Pairing has to come before indexFile, which signs its request with this token.
        std::tie(deviceId, token) = pairDevice();
        // The file the device shares, as its index knows it.
        indexFile("/r/report.pdf", 10);
    }

    // Uses up a fresh code on every call and leaves the members alone, so a test can call it again
    // to get a second device.
    std::pair<std::string, std::string> pairDevice() {
        const Json paired = Json::parse(admin_
                                            ->Post("/api/agent/pair",
                                                   Json{{"code", newPairingCode()},
                                                        {"name", "Laptop"},
                                                        {"platform", "linux"},
                                                        {"agentVersion", "0.3.6"}}
                                                       .dump(),
                                                   "application/json")
                                            ->body);
        return {paired.at("deviceId"), paired.at("token")};
    }

    httplib::Headers auth(const std::string& bearer) const { return {{"Authorization", "Bearer " + bearer}}; }

    // The name is the path without its first three characters, so the path must lie directly under
    // "/r": "/r/empty.txt" gives "empty.txt".
    void indexFile(const std::string& path, std::int64_t size) {
        const Json batch = {{"entries",
                             {{{"path", path},
                               {"parentPath", "/r"},
                               {"name", path.substr(3)},
                               {"isFolder", false},
                               {"sizeBytes", size},
                               {"mimeType", nullptr}}}}};
        ASSERT_EQ(admin_->Post("/api/agent/index", auth(token), batch.dump(), "application/json")->status,
                  200);
    }

    // Without a digest the correct one is computed from the bytes. Passing an empty string instead
    // sends an empty header, which is how the missing digest is tested. An empty bearer stands for
    // the fixture's own device.
    Answer put(const std::string& transferId, std::int64_t offset, const std::string& bytes,
               std::optional<std::string> digest = std::nullopt, const std::string& bearer = "") {
        httplib::Headers headers = auth(bearer.empty() ? token : bearer);
        headers.emplace("x-chunk-sha256", digest.value_or(sha256Hex(bytes)));
        const auto result =
            client()->Put("/api/agent/transfers/" + transferId + "/data?offset=" + std::to_string(offset),
                          headers, bytes, "application/octet-stream");
        if (!result) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return {result->status, result->body, result->get_header_value("x-chunk-sha256")};
    }

    Answer get(const std::string& transferId, std::int64_t offset, int wait = 0) {
        const auto result =
            client()->Get("/api/agent/transfers/" + transferId + "/data?offset=" + std::to_string(offset) +
                              "&wait=" + std::to_string(wait),
                          auth(token));
        if (!result) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return {result->status, result->body, result->get_header_value("x-chunk-sha256")};
    }

    // The path is set after the extra fields are copied, so it wins over a "path" among them.
    Json download(const std::string& path, const Json& extra = Json::object()) {
        Json body = extra;
        body["path"] = path;
        return adminCall("POST", "/api/admin/devices/" + deviceId + "/downloads", body, 201);
    }

    // The query goes into the URL as it is, so callers must percent-encode it themselves. The
    // status parameter lets tests of refusals use the same helper and read the error from the
    // returned body.
    Json upload(const std::string& query, const std::string& bytes, int status = 201) {
        const auto result = admin_->Post("/api/admin/devices/" + deviceId + "/uploads?" + query, bytes,
                                         "application/octet-stream");
        EXPECT_TRUE(result);
        EXPECT_EQ(result->status, status) << result->body;
        return Json::parse(result->body);
    }

    // Plays the device telling the server how a command ended.
    void report(const std::string& commandId, const Json& body) {
        ASSERT_EQ(admin_
                      ->Post("/api/agent/commands/" + commandId + "/result", auth(token), body.dump(),
                             "application/json")
                      ->status,
                  200);
    }

    Json transfer(const std::string& id) { return adminCall("GET", "/api/admin/transfers/" + id); }

    std::string deviceId;
    std::string token;
};

TEST_F(TransfersTest, AnUploadFromTheDeviceArrivesWholeAndIsHandedOutAsAnAttachment) {
    // Ten bytes in chunks of four make three chunks of 4, 4 and 2 bytes.
    const Json started = download("/r/report.pdf", {{"chunkSize", 4}});
    const std::string id = started.at("transfer").at("id");
    EXPECT_EQ(started.at("command").at("type"), "transfer_send");
    EXPECT_EQ(started.at("command").at("payload"),
              (Json{{"transferId", id}, {"totalBytes", 10}, {"chunkSize", 4}, {"path", "/r/report.pdf"}}));
    // The content is refused with 409 as long as the file is not whole.
    adminCall("GET", "/api/admin/transfers/" + id + "/content", nullptr, 409);

    const std::string file = "0123456789";
    EXPECT_EQ(put(id, 0, file.substr(0, 4)).json(), (Json{{"nextOffset", 4}}));
    EXPECT_EQ(put(id, 4, file.substr(4, 4)).json(), (Json{{"nextOffset", 8}}));
    EXPECT_EQ(transfer(id).at("state"), "active");
    // The server's count reaches the total of 10 here, and that alone completes the transfer; the
    // device's report on the command comes only later.
    EXPECT_EQ(put(id, 8, file.substr(8)).json(), (Json{{"nextOffset", 10}}));

    const Json done = transfer(id);
    EXPECT_EQ(done.at("state"), "complete");
    // This digest covers the whole file, unlike the header sent with each chunk.
    EXPECT_EQ(done.at("sha256"), sha256Hex(file));
    const auto content = admin_->Get("/api/admin/transfers/" + id + "/content");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->status, 200);
    EXPECT_EQ(content->body, file);
    EXPECT_EQ(content->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(content->get_header_value("Content-Disposition"),
              "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");

    // The last chunk sent again (its answer was lost) is told where the server is.
    const Answer again = put(id, 8, file.substr(8));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json().at("resumeFrom"), 10);
    // The report arrives after the transfer has completed and must leave its state as it is.
    report(started.at("command").at("id"), {{"ok", true}, {"result", Json::object()}});
    EXPECT_EQ(transfer(id).at("state"), "complete");
}

TEST_F(TransfersTest, UploadChunksThatDoNotFitAreAnsweredByTheProtocol) {
    const std::string id = download("/r/report.pdf", {{"chunkSize", 4}}).at("transfer").at("id");
    // Leaves the server at 4 of 10 bytes, the position that all the cases below are measured
    // against.
    ASSERT_EQ(put(id, 0, "0123").status, 200);
    // This second token is valid but belongs to another device. Its case expects the same 404 as
    // an unknown transfer, not a refusal that would confirm the id exists.
    const auto [otherDevice, otherToken] = pairDevice();

    struct Case {
        const char* what;
        std::int64_t offset;
        std::string bytes;
        std::optional<std::string> digest;
        std::string bearer;
        int status;
        Json body;
    };
    // No case may move the server on from byte 4, so each one stands by itself. A wrong offset
    // gets 409 with the place to resume from, while a chunk that could never fit gets 400: seven
    // bytes at offset 4 would end at 11, past the 10 of the file.
    const Case cases[] = {
        {"behind the server",
         0,
         "0123",
         std::nullopt,
         "",
         409,
         {{"resumeFrom", 4}, {"error", "The server holds 4 bytes of this file; go on from there"}}},
        {"ahead of the server",
         8,
         "89",
         std::nullopt,
         "",
         409,
         {{"resumeFrom", 4}, {"error", "The server holds 4 bytes of this file; go on from there"}}},
        {"past the end",
         4,
         "4567890",
         std::nullopt,
         "",
         400,
         {{"error", "Chunk goes past the end of the file (10 bytes)"}}},
        {"empty before the end",
         4,
         "",
         std::nullopt,
         "",
         400,
         {{"error", "Empty chunk before the end of the file"}}},
        {"no digest", 4, "4567", "", "", 400, {{"error", "Missing or malformed x-chunk-sha256 header"}}},
        {"digest not hex",
         4,
         "4567",
         std::string(64, 'g'),
         "",
         400,
         {{"error", "Missing or malformed x-chunk-sha256 header"}}},
        {"another device's transfer",
         4,
         "4567",
         std::nullopt,
         otherToken,
         404,
         {{"error", "Unknown transfer: " + id}}},
        {"no device",
         4,
         "4567",
         std::nullopt,
         "pdt_nothing",
         401,
         {{"error", "This device token is not valid. Pair the device again."}}},
    };
    for (const Case& c : cases) {
        const Answer answer = put(id, c.offset, c.bytes, c.digest, c.bearer);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.json(), c.body) << c.what;
    }
    EXPECT_EQ(transfer(id).at("stagedBytes"), 4) << "no refused chunk was kept";
    EXPECT_EQ(get(id, 0).status, 400) << "an upload has no chunks to fetch";
    // Half of the right digest followed by 32 times "A" is still 64 hex digits, so it passes the
    // check of its form and fails only the comparison. That is why the answer is 409 and not 400.
    EXPECT_EQ(put(id, 4, "4567", sha256Hex("4567").substr(0, 32) + std::string(32, 'A')).status, 409);
    std::string upper = sha256Hex("4567");
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // Succeeding at offset 4 also shows that the mismatch just before did not store its bytes.
    EXPECT_EQ(put(id, 4, "4567", upper).json(), (Json{{"nextOffset", 8}}))
        << "a digest in upper case is fine";
}

TEST_F(TransfersTest, AChunkWhoseDigestKeepsFailingEndsTheUpload) {
    // No chunk size is given here, and the whole file is sent as one chunk.
    const std::string id = download("/r/report.pdf").at("transfer").at("id");
    // Well formed as a digest, so the server gets as far as comparing it with the contents.
    const std::string wrong(64, '0');
    // The store tolerates this many mismatches, each time asking for the chunk again from offset
    // 0. The next mismatch, the one after the loop, ends the transfer.
    for (int i = 0; i < TransferStore::maxDigestMismatches; ++i) {
        const Answer answer = put(id, 0, "0123456789", wrong);
        EXPECT_EQ(answer.status, 409) << "asked for again";
        EXPECT_EQ(answer.json().at("resumeFrom"), 0);
    }
    EXPECT_EQ(put(id, 0, "0123456789", wrong).json(),
              (Json{{"error", "Chunk digest did not match its contents"}}));
    // Even a correct chunk comes too late now, as the transfer has failed for good.
    EXPECT_EQ(put(id, 0, "0123456789").status, 410);
    EXPECT_EQ(transfer(id).at("state"), "failed");
}

TEST_F(TransfersTest, AnEmptyFileIsOneEmptyChunk) {
    indexFile("/r/empty.txt", 0);
    const std::string id = download("/r/empty.txt").at("transfer").at("id");
    // At offset 0 of a file of 0 bytes the empty chunk is already at the end, so it is accepted
    // and completes the transfer. The same empty chunk is refused while bytes are still due.
    EXPECT_EQ(put(id, 0, "").json(), (Json{{"nextOffset", 0}}));
    EXPECT_EQ(transfer(id).at("state"), "complete");
    const auto content = admin_->Get("/api/admin/transfers/" + id + "/content");
    EXPECT_EQ(content->status, 200);
    EXPECT_EQ(content->body, "");
}

TEST_F(TransfersTest, DownloadsNeedAFileTheIndexKnowsOrASize) {
    EXPECT_EQ(
        adminCall("POST", "/api/admin/devices/" + deviceId + "/downloads", {{"path", "/r/unknown"}}, 404)
            .at("error"),
        "Not in the index: /r/unknown");
    // The upper limit in the message, 67108864 bytes, is 64 MiB. Zero falls just below the range.
    EXPECT_EQ(adminCall("POST", "/api/admin/devices/" + deviceId + "/downloads",
                        {{"path", "/r/report.pdf"}, {"chunkSize", 0}}, 400)
                  .at("error"),
              "Invalid request: \"chunkSize\" must be a number of bytes from 1 to 67108864");
    // A path the index does not know is accepted once the caller states the size, since the server
    // needs a total to tell when the file is whole.
    EXPECT_EQ(download("/r/unknown", {{"totalBytes", 5}}).at("transfer").at("totalBytes"), 5);
    // Only the last request left a transfer behind; the two refused ones created none.
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/" + deviceId + "/transfers").at("transfers").size(), 1u);
}

TEST_F(TransfersTest, ACanceledTransferIsGoneForTheDeviceAndItsQueuedCommandIsCanceled) {
    const Json started = download("/r/report.pdf");
    const std::string id = started.at("transfer").at("id");
    const Json canceled = adminCall("POST", "/api/admin/transfers/" + id + "/cancel");
    EXPECT_EQ(canceled.at("state"), "canceled");
    EXPECT_EQ(put(id, 0, "0123456789").json(), (Json{{"error", "Transfer was canceled"}}));
    EXPECT_EQ(put(id, 0, "0123456789").status, 410);
    // The device never fetched the command, so it was still queued and is canceled along with its
    // transfer.
    EXPECT_EQ(
        adminCall("GET", "/api/admin/commands/" + std::string(started.at("command").at("id"))).at("state"),
        "canceled");
    // A transfer that has already ended cannot be canceled a second time.
    adminCall("POST", "/api/admin/transfers/" + id + "/cancel", nullptr, 409);

    // The same rule in the other direction: the bytes are on the server already, yet fetching them
    // after the cancel gives 410.
    const std::string toDevice = upload("folder=%2Fr&name=a.txt", "abc").at("transfer").at("id");
    adminCall("POST", "/api/admin/transfers/" + toDevice + "/cancel");
    EXPECT_EQ(get(toDevice, 0).status, 410);
}

TEST_F(TransfersTest, AnUploadToTheDeviceIsFetchedInChunksWithTheirDigests) {
    // The query is percent-encoded: "%2F" stands for a slash and "%20" for a space. The command
    // checked below must carry the decoded folder and name.
    const Json started = upload("folder=%2Fr%2Finbox&name=photo%201.jpg&chunkSize=4", "0123456789");
    const std::string id = started.at("transfer").at("id");
    const Json command = started.at("command");
    EXPECT_EQ(command.at("type"), "transfer_receive");
    // The payload names no chunk size. The device learns how much it got from the length of each
    // answer.
    EXPECT_EQ(
        command.at("payload"),
        (Json{{"transferId", id}, {"totalBytes", 10}, {"folder", "/r/inbox"}, {"name", "photo 1.jpg"}}));
    EXPECT_EQ(started.at("transfer").at("sha256"), sha256Hex("0123456789"));

    std::string received;
    // The offset moves on by what was received, so it runs 0, 4, 8 and stops at 10 after a last
    // chunk of 2 bytes.
    for (std::int64_t offset = 0; offset < 10;) {
        const Answer chunk = get(id, offset);
        ASSERT_EQ(chunk.status, 200);
        EXPECT_EQ(chunk.digest, sha256Hex(chunk.body));
        received += chunk.body;
        offset += static_cast<std::int64_t>(chunk.body.size());
    }
    EXPECT_EQ(received, "0123456789");
    EXPECT_EQ(get(id, 4).body, "4567") << "any offset may be asked again";
    EXPECT_EQ(get(id, 10).json(), (Json{{"error", "Offset 10 is outside the file (10 bytes)"}}));
    // The chunk at offset 4 went out twice, so 14 bytes were sent in all. The count stays at 10,
    // so repeated chunks do not inflate it.
    EXPECT_EQ(transfer(id).at("transferredBytes"), 10);

    // In this direction the device reports where it stored the file and how large it is, and the
    // transfer is then complete.
    report(command.at("id"),
           {{"ok", true}, {"result", {{"path", "/r/inbox/photo 1.jpg"}, {"sizeBytes", 10}}}});
    EXPECT_EQ(transfer(id).at("state"), "complete");
}

TEST_F(TransfersTest, TheDeviceFetchesWhileTheBrowserIsStillSending) {
    // Holds back the second half of the upload until the test has looked at the state in between.
    // The shared future can be copied into both the thread and the callback.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<Json> answer;
    // Post blocks until the whole body is sent and answered, so the browser needs a thread of its
    // own. It also uses its own client, as the main thread goes on making admin calls meanwhile.
    // The promise carries the answer back.
    std::thread browser([&, released] {
        auto client = this->client();
        const auto result = client->Post(
            "/api/admin/devices/" + deviceId + "/uploads?folder=%2Fr&name=big.bin&chunkSize=4", 8,
            [released](size_t offset, size_t, httplib::DataSink& sink) {
                // httplib passes the number of body bytes already sent. At 0 the callback writes
                // "abcd" at once; at 4 it waits for the release, so the server holds exactly half
                // of the 8 bytes.
                if (offset == 4) {
                    released.wait();
                }
                sink.write(offset == 0 ? "abcd" : "efgh", 4);
                return true;
            },
            "application/octet-stream");
        answer.set_value(result ? Json::parse(result->body) : Json(nullptr));
    });

    Json transfers;
    // The browser thread runs at its own pace, so the state is polled every 10 ms, up to 500
    // times, until the first half is staged.
    for (int i = 0; i < 500; ++i) {
        transfers = adminCall("GET", "/api/admin/devices/" + deviceId + "/transfers").at("transfers");
        if (!transfers.empty() && transfers[0].at("stagedBytes") == 4) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(transfers.empty());
    const std::string id = transfers[0].at("id");
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/" + deviceId + "/commands").at("commands")[0].at("type"),
              "transfer_receive")
        << "the device is told before the whole file is here";
    EXPECT_EQ(get(id, 0).body, "abcd");
    // The second half is still held back, so the short wait runs out and the answer is 204 without
    // data.
    EXPECT_EQ(get(id, 4, 1).status, 204) << "no data yet at that offset";

    // The release must come from another thread, because the main thread is by then blocked in the
    // fetch below. The delay makes it likely that the fetch is already waiting when the data
    // arrives.
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        release.set_value();
    });
    // This time the wait is long enough for the browser to go on, and the same request returns the
    // new bytes.
    const Answer rest = get(id, 4, 20);
    // Both threads must be joined before they go out of scope, as destroying a joinable
    // std::thread ends the program.
    later.join();
    browser.join();
    EXPECT_EQ(rest.status, 200);
    EXPECT_EQ(rest.body, "efgh");
    EXPECT_EQ(answer.get_future().get().at("transfer").at("sha256"), sha256Hex("abcdefgh"));
}

TEST_F(TransfersTest, AnInterruptedBrowserUploadCancelsTheTransfer) {
    std::thread browser([&] {
        auto client = this->client();
        client->Post(
            "/api/admin/devices/" + deviceId + "/uploads?folder=%2Fr&name=cut.bin", 8,
            [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) {
                    // Returning false makes httplib abort the request, so the connection breaks
                    // with 4 of the announced 8 bytes sent.
                    return false; // the browser goes away after half the file
                }
                sink.write("abcd", 4);
                return true;
            },
            "application/octet-stream");
    });
    browser.join();
    Json transfers;
    // The client returns as soon as it gives up, but the server may notice the broken connection
    // later, hence the polling.
    for (int i = 0; i < 500; ++i) {
        transfers = adminCall("GET", "/api/admin/devices/" + deviceId + "/transfers").at("transfers");
        if (!transfers.empty() && transfers[0].at("state") == "canceled") {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers[0].at("state"), "canceled");
    // The device gets 410 even for offset 0, although the first four bytes had been sent. The
    // queued command is canceled too, so the device is not told to fetch a file that will never be
    // whole.
    EXPECT_EQ(get(transfers[0].at("id"), 0).status, 410);
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/" + deviceId + "/commands").at("commands")[0].at("state"),
              "canceled");
}

TEST_F(TransfersTest, UploadsRefuseNamesTheDeviceMustNotCreate) {
    // The names are percent-encoded and the messages show them decoded, so "a%2Fb" proves that the
    // check runs after decoding. In "caf%E9.txt" the byte E9 would have to be followed by
    // continuation bytes in UTF-8, but a dot follows.
    const std::pair<const char*, std::string> cases[] = {
        {"", "Invalid file name: "},
        {".", "Invalid file name: ."},
        {"..", "Invalid file name: .."},
        {"a%2Fb", "Invalid file name: a/b"},
        {"a%5Cb", "Invalid file name: a\\b"},
        {".quillbox-part-tr_1",
         "Names that begin with .quillbox are reserved for Quillbox: .quillbox-part-tr_1"},
        {".quillbox-trash", "Names that begin with .quillbox are reserved for Quillbox: .quillbox-trash"},
        {"caf%E9.txt", "Invalid request: \"name\" must be UTF-8 text"},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(upload(std::string("folder=%2Fr&name=") + name, "abc", 400).at("error"), message) << name;
    }
    // With a valid name but no folder at all, the refusal is about the folder.
    EXPECT_EQ(upload("name=a.txt", "abc", 400).at("error"),
              "Invalid request: \"folder\" must be a non-empty string");
    // The refusals must come before anything is created: no command waits for the device, and no
    // transfer is left behind.
    EXPECT_TRUE(adminCall("GET", "/api/admin/devices/" + deviceId + "/commands").at("commands").empty());
    EXPECT_TRUE(adminCall("GET", "/api/admin/devices/" + deviceId + "/transfers").at("transfers").empty());
}

} // namespace
