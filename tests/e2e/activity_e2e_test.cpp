// What the server did, seen on the computer: a deletion through the reference server shows in
// "quillbox_cli log" and is put back from there, and the server's index follows.
#include "e2e_fixture.h"

using namespace quillbox::e2e;

namespace {

// The records of "quillbox_cli log --json".
std::vector<Json> logRecords(const CliRun& run) {
    std::vector<Json> records;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        records.push_back(Json::parse(line.toStdString()));
    }
    return records;
}

TEST_F(EndToEndTest, ADeletionShowsInTheLogAndIsRestoredFromIt) {
    pairAndShare();
    const QString notes = shared + QStringLiteral("/Documents/notes.txt");
    const Json deleted = run("delete", {{"path", notes.toStdString()}});
    ASSERT_EQ(deleted.at("state"), "succeeded") << deleted.dump();
    EXPECT_FALSE(QFileInfo::exists(notes));
    ASSERT_TRUE(eventually([&] { return !indexed(notes); }));

    const CliRun json = cli({QStringLiteral("log"), QStringLiteral("--json")});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const std::vector<Json> records = logRecords(json);
    const auto deletion = std::find_if(records.begin(), records.end(), [&](const Json& record) {
        return record.at("kind") == "delete" && record.at("path") == notes.toStdString();
    });
    ASSERT_NE(deletion, records.end()) << json.out.toStdString();
    EXPECT_EQ(deletion->at("outcome"), "done");
    const QString id = QString::fromStdString(deletion->at("id").get<std::string>());
    // The full scan after sharing is there too, and never the token.
    EXPECT_TRUE(
        std::any_of(records.begin(), records.end(), [](const Json& r) { return r.at("kind") == "scan"; }));
    EXPECT_FALSE(readAll(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/quillbox/activity.jsonl"))
                     .contains("first notes"));

    const CliRun table = cli({QStringLiteral("log")});
    EXPECT_TRUE(table.out.contains(QStringLiteral("Deleted: ") + notes +
                                   QStringLiteral(" (restore with: quillbox_cli restore ") + id + ')'))
        << table.out.toStdString();

    const CliRun restored = cli({QStringLiteral("restore"), id});
    ASSERT_EQ(restored.code, 0) << restored.err.toStdString();
    EXPECT_EQ(restored.out, QStringLiteral("Restored: ") + notes + '\n');
    EXPECT_EQ(readAll(notes), QByteArray("first notes\n"));
    // The background program's watcher sees the file come back and tells the server.
    EXPECT_TRUE(eventually([&] { return indexed(notes); })) << "the restored file never reached the index";

    const CliRun after =
        cli({QStringLiteral("log"), QStringLiteral("--json"), QStringLiteral("-n"), QStringLiteral("1")});
    const std::vector<Json> last = logRecords(after);
    ASSERT_EQ(last.size(), 1u) << after.out.toStdString();
    EXPECT_EQ(last[0].at("kind"), "restore");
    EXPECT_EQ(last[0].at("local"), true);
    EXPECT_EQ(last[0].at("target"), notes.toStdString());

    const CliRun again = cli({QStringLiteral("restore"), id});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, QStringLiteral("Record ") + id +
                             QStringLiteral(" is not a deletion that can still be restored.\n"));
}

} // namespace
