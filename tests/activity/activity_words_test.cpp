// The words the window and the tray show for what the agent did.
#include "activity/activity_words.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

using Outcome = ActivityRecord::Outcome;

struct LineCase {
    const char* kind;
    const char* path;
    const char* target;
    std::optional<std::int64_t> bytes;
    std::optional<std::int64_t> count; // previews, or items of a scan or prune
    Outcome outcome;
    bool local;
    const char* line;
};

TEST(ActivityWords, ARecordBecomesOneSentenceByName) {
    const LineCase cases[] = {
        {"thumbnails", "/h/Photos", "", {}, 4, Outcome::done, false, "Made previews of 4 pictures"},
        {"thumbnails", "/h/Photos", "", {}, 1, Outcome::done, false, "Made a preview of 1 picture"},
        {"thumbnails", "/h/Photos", "", {}, {}, Outcome::failed, false, "Couldn't make previews"},
        {"rename",
         "/h/Docs/report.pdf",
         "/h/Docs/report-final.pdf",
         {},
         {},
         Outcome::done,
         false,
         "Renamed report.pdf to report-final.pdf"},
        {"transfer_receive",
         "/h/Photos/sunset.jpg",
         "/h/Photos/sunset.jpg",
         5'500'000,
         {},
         Outcome::done,
         false,
         "Received sunset.jpg (5.5 MB) from the dashboard"},
        {"transfer_send",
         "/h/notes.txt",
         "",
         {},
         {},
         Outcome::done,
         false,
         "Sent notes.txt to the dashboard"},
        {"transfer_send",
         "/h/film.mkv",
         "",
         1'400'000'000,
         {},
         Outcome::done,
         false,
         "Sent film.mkv (1.4 GB) to the dashboard"},
        {"transfer_send",
         "/h/film.mkv",
         "",
         1'400'000'000,
         {},
         Outcome::failed,
         false,
         "Couldn't send film.mkv to the dashboard"},
        {"move", "/h/a.txt", "/h/Archive/a.txt", {}, {}, Outcome::done, false, "Moved a.txt to Archive"},
        {"copy",
         "C:\\Users\\me\\a.txt",
         "D:\\Backup\\a.txt",
         {},
         {},
         Outcome::done,
         false,
         "Copied a.txt to Backup"},
        {"delete", "/h/Docs/b.txt", "", {}, {}, Outcome::deferred, false, "Waiting to delete b.txt"},
        {"restore", "/h/Docs/b.txt", "", {}, {}, Outcome::done, true, "Restored b.txt (on this computer)"},
        {"mkdir", "/h/Docs/New/", "", {}, {}, Outcome::done, false, "Created folder New"},
        {"prune", "/h/Docs", "", {}, 3, Outcome::done, false, "Removed 3 empty folders in Docs"},
        {"scan", "", "", {}, 1, Outcome::done, false, "Scanned all shared folders (1 item)"},
        {"root_missing", "/media/usb", "", {}, {}, Outcome::done, false, "Shared folder missing: usb"},
        {"something_new", "/h/x", "", {}, {}, Outcome::done, false, "something_new x"},
    };
    for (const LineCase& c : cases) {
        ActivityRecord record = ActivityRecord::now(QString::fromLatin1(c.kind));
        record.path = QString::fromUtf8(c.path);
        record.target = QString::fromUtf8(c.target);
        record.bytes = c.bytes;
        (record.kind == QLatin1String("thumbnails") ? record.previews : record.items) = c.count;
        record.outcome = c.outcome;
        record.local = c.local;
        EXPECT_EQ(activityLine(record), QString::fromUtf8(c.line)) << c.kind << " " << c.path;
    }
}

TEST(ActivityWords, SizesAreDecimalAsTheDashboardWritesThem) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},
        {999, "999 bytes"},      {1000, "1.0 KB"},
        {5'500'000, "5.5 MB"},   {5'242'880, "5.2 MB"},
        {12'400'000, "12 MB"},   {999'999, "1.0 MB"},
        {999'950'000, "1.0 GB"}, {3'000'000'000'000, "3.0 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(activitySize(bytes), QString::fromLatin1(text)) << bytes;
    }
}

TEST(ActivityWords, TheStatusesLastActivityIsWordedWithoutChangingWhatItSays) {
    ActivityRecord renamed = ActivityRecord::now(QStringLiteral("rename"));
    renamed.path = QStringLiteral("/h/report.pdf");
    renamed.target = QStringLiteral("/h/report-final.pdf");
    const struct {
        const char* lastActivity;
        const ActivityRecord* newest;
        const char* shown;
    } cases[] = {
        {"rename ✓", &renamed, "Renamed report.pdf to report-final.pdf"},
        {"thumbnails ✓", &renamed, "Made previews"}, // the newest record is of another kind
        {"thumbnails ✓", nullptr, "Made previews"},
        {"restore failed: It's no longer in the trash. It may have been emptied.", nullptr,
         "Couldn't restore: It's no longer in the trash."},
        {"Scanning /h/Photos…", &renamed, "Scanning /h/Photos…"},
        {"Scan finished: 12 items", nullptr, "Scan finished: 12 items"},
        {"unknown ✓", nullptr, "unknown ✓"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusActivityLine(QString::fromUtf8(c.lastActivity), c.newest), QString::fromUtf8(c.shown))
            << c.lastActivity;
    }
}

} // namespace
