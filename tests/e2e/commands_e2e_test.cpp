// The server's file commands carried out by the background program, seen on disk and in the
// server's index.
#include "e2e_fixture.h"

#include <QImage>

using namespace quillbox::e2e;

namespace {

// QString::toStdString gives UTF-8, the encoding of JSON text, so these paths can be compared
// directly with the ones the server returns.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// The steps share one tree and build on each other. The first makes Albums; plan.md becomes
// roadmap.md, which then moves into Albums; Documents is copied while notes.txt is still in it;
// only then is notes.txt deleted and restored. Moving or dropping a step breaks the checks of
// later ones.
TEST_F(EndToEndTest, FileCommandsChangeTheDiskAndTheIndex) {
    pairAndShare();
    const QString docs = shared + QStringLiteral("/Documents");

    // `what` only labels failures, while `type` is what goes to the server. `check` gets the
    // "result" member alone, after the state was found to be "succeeded".
    struct Step {
        const char* what;
        std::string type;
        Json payload;
        std::function<void(const Json& result)> check;
    };
    const std::vector<Step> steps = {
        {"mkdir",
         "mkdir",
         {{"path", utf8(shared + "/Albums")}},
         [&](const Json& result) {
             EXPECT_EQ(result.at("path"), utf8(shared + "/Albums"));
             EXPECT_TRUE(QFileInfo(shared + "/Albums").isDir());
             EXPECT_TRUE(indexed(shared + "/Albums"));
         }},
        {"rename",
         "rename",
         {{"path", utf8(docs + "/plan.md")}, {"newName", "roadmap.md"}},
         [&](const Json& result) {
             EXPECT_EQ(result.at("path"), utf8(docs + "/roadmap.md"));
             // The content is compared to show that the file itself was renamed: "# plan\n" is
             // what the fixture wrote to plan.md.
             EXPECT_EQ(readAll(docs + "/roadmap.md"), QByteArray("# plan\n"));
             EXPECT_TRUE(indexed(docs + "/roadmap.md"));
             // The old path has to leave the index as well, or the server would show the file
             // twice.
             EXPECT_FALSE(indexed(docs + "/plan.md"));
         }},
        {"move",
         "move",
         {{"from", utf8(docs + "/roadmap.md")}, {"to", utf8(shared + "/Albums/roadmap.md")}},
         [&](const Json&) {
             EXPECT_TRUE(QFileInfo::exists(shared + "/Albums/roadmap.md"));
             EXPECT_FALSE(QFileInfo::exists(docs + "/roadmap.md"));
             EXPECT_TRUE(indexed(shared + "/Albums/roadmap.md"));
             EXPECT_FALSE(indexed(docs + "/roadmap.md"));
         }},
        {"copy",
         "copy",
         {{"from", utf8(docs)}, {"to", utf8(shared + "/Documents copy")}},
         [&](const Json&) {
             // roadmap.md has already left Documents, so notes.txt is the one file there to copy.
             // Finding it under the new name, on disk and in the index, shows that the copy takes
             // in the contents of the folder.
             EXPECT_EQ(readAll(shared + "/Documents copy/notes.txt"), QByteArray("first notes\n"));
             EXPECT_TRUE(indexed(shared + "/Documents copy/notes.txt"));
         }},
        {"delete",
         "delete",
         {{"path", utf8(docs + "/notes.txt")}},
         [&](const Json&) {
             EXPECT_FALSE(QFileInfo::exists(docs + "/notes.txt"));
             EXPECT_FALSE(indexed(docs + "/notes.txt"));
         }},
        {"restore",
         "restore",
         {{"path", utf8(docs + "/notes.txt")}},
         [&](const Json& result) {
             // The payload names only the original path and no trash entry, so the program has to
             // find the deleted file by that path.
             EXPECT_EQ(result.at("path"), utf8(docs + "/notes.txt"));
             EXPECT_EQ(readAll(docs + "/notes.txt"), QByteArray("first notes\n"));
             EXPECT_TRUE(indexed(docs + "/notes.txt"));
         }},
        {"prune",
         "prune",
         {{"path", utf8(shared)}},
         [&](const Json& result) {
             // Only the fixture's Empty folder is sure to be empty here: Documents, its copy and
             // Albums each hold a file by now.
             EXPECT_GE(result.at("removed").get<int>(), 1) << "the empty folder";
             EXPECT_FALSE(QFileInfo::exists(shared + "/Empty"));
             // The pruned path is the shared root itself, which has to survive its own pruning.
             EXPECT_TRUE(QFileInfo::exists(shared));
         }},
        {"list",
         "list",
         {{"path", "*"}, {"recursive", true}},
         [&](const Json& result) {
             // What a listing finds goes to the server's index, not into the result, so the result
             // is only checked for being an object.
             EXPECT_TRUE(result.is_object());
             EXPECT_TRUE(indexed(shared + "/Albums/roadmap.md"));
         }},
        {"diagnostics", "diagnostics", Json::object(),
         [&](const Json& result) {
             // Only the start is compared, since the rest depends on the machine.
             EXPECT_TRUE(result.at("os").get<std::string>().starts_with("linux "));
             EXPECT_EQ(result.at("roots").at(0).at("path"), utf8(shared));
             EXPECT_EQ(result.at("roots").at(0).at("present"), true);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Json outcome = run(step.type, step.payload);
        // ASSERT ends the test at the first step that fails, because the later ones need its
        // files. It also comes before "result" is read, which is expected of a command that
        // succeeded.
        ASSERT_EQ(outcome.at("state"), "succeeded") << outcome.dump();
        // The index batch may land a moment after the result.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        step.check(outcome.at("result"));
    }
}

TEST_F(EndToEndTest, FailingCommandsSayWhyAndTouchNothingOutside) {
    pairAndShare();
    const QString outside = base + QStringLiteral("/outside.txt");
    writeAll(outside, "keep me");
    // Each case pairs a whole command with a fragment of the expected error. "Not found: " stops
    // where the path would follow.
    const std::pair<Json, std::string> cases[] = {
        {{{"type", "delete"}, {"payload", {{"path", utf8(outside)}}}}, "outside"},
        {{{"type", "rename"}, {"payload", {{"path", utf8(shared + "/Documents")}, {"newName", "../x"}}}},
         "Invalid name: ../x"},
        {{{"type", "move"}, {"payload", {{"from", utf8(shared + "/missing")}, {"to", utf8(shared + "/x")}}}},
         "Not found: "},
        {{{"type", "teleport"}, {"payload", Json::object()}}, "Unsupported command: teleport"},
    };
    for (const auto& [command, message] : cases) {
        const Json outcome = run(command.at("type"), command.at("payload"));
        EXPECT_EQ(outcome.at("state"), "failed") << outcome.dump();
        // The error is searched in its dumped form, so it may be a plain string or an object. If
        // it is absent, the default dumps as two quotes and the search fails.
        EXPECT_NE(outcome.value("error", Json("")).dump().find(message), std::string::npos) << outcome.dump();
    }
    EXPECT_EQ(readAll(outside), QByteArray("keep me"));
}

TEST_F(EndToEndTest, ThumbnailsOfAPictureAndNullForWhatIsNone) {
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(79, 70, 229));
    // The picture is saved before pairing, so it is already there when the folder is first shared.
    ASSERT_TRUE(picture.save(shared + QStringLiteral("/photo.jpg"), "JPEG"));
    pairAndShare();
    const Json outcome =
        run("thumbnails",
            {{"paths", {utf8(shared + "/photo.jpg"), utf8(shared + "/Documents/notes.txt")}}, {"size", 128}});
    ASSERT_EQ(outcome.at("state"), "succeeded") << outcome.dump();
    const Json thumbs = outcome.at("result").at("thumbs");
    const QByteArray jpeg =
        QByteArray::fromBase64(QByteArray::fromStdString(thumbs.at(utf8(shared + "/photo.jpg"))));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(jpeg, "JPEG"));
    // The requested size is that of the longer side: 640 x 480 becomes 128 x 96.
    EXPECT_EQ(std::max(decoded.width(), decoded.height()), 128);
    // A file that is no picture still has its key, with null as value; at() would throw if the key
    // were left out.
    EXPECT_TRUE(thumbs.at(utf8(shared + "/Documents/notes.txt")).is_null());
}

} // namespace
