// What a real machine does to the agent: files changing under it, a drive unplugged and plugged
// back, a flaky server, and file contents moving both ways.
#include "e2e_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>

using namespace quillbox::e2e;

namespace {

// The server's JSON holds paths as UTF-8, which is what toStdString produces.
std::string utf8(const QString& text) {
    return text.toStdString();
}

TEST_F(EndToEndTest, AFileChangedOnDiskReachesTheIndexThroughTheWatcher) {
    pairAndShare();
    // The file held the 12 bytes of "first notes\n" before, so a size of 5000 in the index can
    // only come from this change.
    writeAll(shared + QStringLiteral("/Documents/notes.txt"), QByteArray(5000, 'n'));
    // Two folders that didn't exist are made together with the file, so the watcher has to pick up
    // what lies inside new folders too.
    writeAll(shared + QStringLiteral("/Documents/new/deeper/fresh.txt"), "fresh");
    EXPECT_TRUE(eventually([&] {
        const Json found = entry(shared + QStringLiteral("/Documents/notes.txt"));
        return found.is_object() && found.value("sizeBytes", 0) == 5000;
    }));
    EXPECT_TRUE(
        eventually([&] { return indexed(shared + QStringLiteral("/Documents/new/deeper/fresh.txt")); }));
    QFile::remove(shared + QStringLiteral("/Documents/plan.md"));
    EXPECT_TRUE(eventually([&] { return !indexed(shared + QStringLiteral("/Documents/plan.md")); }));
}

TEST_F(EndToEndTest, AnUnpluggedFolderDefersCommandsUntilItComesBack) {
    pairAndShare();
    const QString away = base + QStringLiteral("/unplugged");
    // Renaming the root to a name beside it stands in for unplugging: the shared path is gone, and
    // its contents are kept for the way back.
    ASSERT_TRUE(QDir().rename(shared, away));
    ASSERT_TRUE(eventually([&] {
        const Json status = serviceStatus();
        return status.is_object() && status.at("missingRoots").size() == 1;
    })) << serviceStatus().dump();
    EXPECT_EQ(serviceStatus().at("missingRoots").at(0), utf8(shared));
    // The status file and the server's view of the device are updated separately, so each is
    // waited for.
    ASSERT_TRUE(eventually([&] {
        const Json device = adminCall("GET", "/api/admin/devices/" + this->device);
        return device.at("roots").at(0).at("available") == false;
    }));

    // Queued without waiting; run() would sit out its wait for an outcome that can't come while
    // the folder is away.
    const Json queued = queue(device, "mkdir", {{"path", utf8(shared + "/Later")}});
    const std::string id = queued.at("id");
    // Only a counted deferral shows that the agent took the command and put it back. Bringing the
    // folder back earlier would prove nothing. The count may be above 1, since the server's defer
    // delay is just 500 ms.
    ASSERT_TRUE(
        eventually([&] { return adminCall("GET", "/api/admin/commands/" + id).at("deferrals") >= 1; }));
    EXPECT_FALSE(QFileInfo::exists(away + QStringLiteral("/Later")));

    ASSERT_TRUE(QDir().rename(away, shared));
    // Waits for the same id: the command first deferred is the one that has to succeed.
    const Json outcome = adminCall("GET", "/api/admin/commands/" + id + "?wait=60");
    EXPECT_EQ(outcome.at("state"), "succeeded") << outcome.dump();
    EXPECT_TRUE(QFileInfo(shared + QStringLiteral("/Later")).isDir());
    EXPECT_TRUE(eventually([&] { return serviceStatus().at("missingRoots").empty(); }));
    // The files under the missing root must not have been dropped from the index in the meantime.
    EXPECT_TRUE(indexed(shared + QStringLiteral("/Documents/notes.txt")));
}

TEST_F(EndToEndTest, TheAgentRecoversByItselfFromServerErrorsAndDroppedConnections) {
    pairAndShare();
    // Set only after pairing, so that pairing and the first index don't use them up. Two requests
    // for commands get a 503, and one request under the wider prefix loses its connection.
    adminCall("POST", "/api/admin/faults",
              {{"pathPrefix", "/api/agent/commands"}, {"count", 2}, {"status", 503}}, 201);
    adminCall("POST", "/api/admin/faults", {{"pathPrefix", "/api/agent/"}, {"count", 1}, {"drop", true}},
              201);
    const Json outcome = run("mkdir", {{"path", utf8(shared + "/After the storm")}});
    EXPECT_EQ(outcome.at("state"), "succeeded") << outcome.dump();
    EXPECT_TRUE(QFileInfo(shared + QStringLiteral("/After the storm")).isDir());
    EXPECT_TRUE(eventually([&] { return serviceStatus().value("state", "") == "online"; }));
}

TEST_F(EndToEndTest, TwentyMebibytesDownloadAndUploadArriveByteIdentical) {
    QByteArray content(20 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) {
        // The low byte of i * 7919 repeats after 256 bytes, and i >> 11 changes the pattern at
        // each 2048: byte 0 is 0, byte 2048 is 1. Neighbouring 2 KiB stretches therefore differ.
        content[i] = static_cast<char>((i * 7919) ^ (i >> 11));
    }
    writeAll(shared + QStringLiteral("/big.bin"), content);
    pairAndShare();
    // pairAndShare waits only for notes.txt, so the large file needs a wait of its own.
    ASSERT_TRUE(eventually([&] { return indexed(shared + QStringLiteral("/big.bin")); }));

    // Download: the device sends the file to the server.
    const Json download = adminCall("POST", "/api/admin/devices/" + device + "/downloads",
                                    {{"path", utf8(shared + "/big.bin")}}, 201);
    // The answer describes two things: the transfer, under whose id the content is fetched, and
    // the command, whose end is waited for first.
    const std::string transferId = download.at("transfer").at("id");
    const Json sent = adminCall("GET", "/api/admin/commands/" +
                                           download.at("command").at("id").get<std::string>() + "?wait=120");
    ASSERT_EQ(sent.at("state"), "succeeded") << sent.dump();
    const auto fetched = admin_->Get("/api/admin/transfers/" + transferId + "/content");
    ASSERT_TRUE(fetched);
    ASSERT_EQ(fetched->status, 200);
    // Compared inside EXPECT_TRUE, so that a failure doesn't print 20 MiB.
    EXPECT_TRUE(fetched->body == content.toStdString()) << "downloaded bytes differ";

    // Upload: the server sends a file to the device.
    const std::string folder = utf8(shared + "/Documents");
    // Sent through the client directly, because the body is raw bytes and not JSON. The folder
    // travels in the query and has to be percent-encoded.
    const auto uploaded = admin_->Post(
        "/api/admin/devices/" + device + "/uploads?folder=" +
            QUrl::toPercentEncoding(QString::fromStdString(folder)).toStdString() + "&name=copy.bin",
        content.toStdString(), "application/octet-stream");
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const Json upload = Json::parse(uploaded->body);
    const Json received = adminCall(
        "GET", "/api/admin/commands/" + upload.at("command").at("id").get<std::string>() + "?wait=120");
    ASSERT_EQ(received.at("state"), "succeeded") << received.dump();
    // Comparing digests keeps a failure message short.
    EXPECT_EQ(QCryptographicHash::hash(readAll(shared + QStringLiteral("/Documents/copy.bin")),
                                       QCryptographicHash::Sha256),
              QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    EXPECT_TRUE(eventually([&] { return indexed(shared + QStringLiteral("/Documents/copy.bin")); }));
    // No partial file may be left beside the finished one. QDir::Hidden is needed because the name
    // starts with a dot.
    EXPECT_TRUE(QDir(shared + QStringLiteral("/Documents"))
                    .entryList({QStringLiteral(".quillbox-part-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

} // namespace
