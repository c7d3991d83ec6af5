#include "engine/index_limits.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

WalkLimits walk(const char* start, bool recursive, QStringList skipped, std::int64_t count = -1,
                bool capped = false) {
    WalkLimits limits;
    limits.start = QString::fromUtf8(start);
    limits.recursive = recursive;
    limits.skippedCount = count < 0 ? skipped.size() : count;
    limits.skipped = std::move(skipped);
    limits.capped = capped;
    limits.entries = capped ? 1000000 : 10;
    return limits;
}

TEST(IndexLimits, TheCapNoticeNamesTheLimitAndTheFolder) {
    EXPECT_EQ(
        IndexLimits::cappedNotice(QStringLiteral("/data"), 1000000),
        QStringLiteral("Indexed the first 1,000,000 items of /data; the rest is not visible in Pellomar"));
}

// A later walk over the same place replaces what an earlier one told of it; items told twice
// count once.
TEST(IndexLimits, LaterWalksReplaceWhatTheyCover) {
    IndexLimits limits(nativePathRules());
    const QString a = QStringLiteral("/data/a/bad-\uFFFD"), b = QStringLiteral("/data/b/x-\uFFFD");

    EXPECT_TRUE(limits.record(walk("/data", true, {a, b}, 2, true)));
    EXPECT_EQ(limits.skippedCount(), 2);
    EXPECT_EQ(limits.notices().size(), 1);

    // The listing of /data/a tells the same item again: nothing changes.
    EXPECT_FALSE(limits.record(walk("/data/a", false, {a})));
    EXPECT_EQ(limits.skippedCount(), 2);

    // A came-back scan of the whole tree that is no longer cut, and found one item renamed.
    EXPECT_TRUE(limits.record(walk("/data", true, {b})));
    EXPECT_EQ(limits.skipped(), QStringList{b});
    EXPECT_EQ(limits.skippedCount(), 1);
    EXPECT_TRUE(limits.notices().isEmpty());

    // Beyond the listed ones, the rest is counted.
    EXPECT_TRUE(limits.record(walk("/music", true, {QStringLiteral("/music/\uFFFD")}, 1500)));
    EXPECT_EQ(limits.skippedCount(), 1501);
    EXPECT_FALSE(limits.record(walk("/elsewhere", true, {})));
}

} // namespace

// The line for folders the system will not watch: the number, the limit when it is what was
// reached, and a setting with room for them all.
TEST(IndexLimits, TheUnwatchedLineNamesTheFoldersTheLimitAndTheSetting) {
    struct Case {
        std::int64_t count;
        std::optional<std::int64_t> limit;
        qint64 minutes;
        const char* line;
    } cases[] = {
        {312, 8192, 10,
         "312 folders are not watched for changes (the system's limit of 8192 watches was reached); they "
         "are checked every 10 minutes. To watch them all: sudo sysctl fs.inotify.max_user_watches=524288"},
        {1, 8192, 1,
         "1 folder is not watched for changes (the system's limit of 8192 watches was reached); it is "
         "checked every minute. To watch them all: sudo sysctl fs.inotify.max_user_watches=524288"},
        // Already at the usual setting, or needing more than it: at least twice, with room to spare.
        {10, 524288, 10,
         "10 folders are not watched for changes (the system's limit of 524288 watches was reached); they "
         "are checked every 10 minutes. To watch them all: sudo sysctl fs.inotify.max_user_watches=1048576"},
        {400000, 300000, 10,
         "400000 folders are not watched for changes (the system's limit of 300000 watches was reached); "
         "they are checked every 10 minutes. To watch them all: sudo sysctl "
         "fs.inotify.max_user_watches=2097152"},
        // Not the watch limit (no watcher could be had at all): no setting of it is offered.
        {3, std::nullopt, 10, "3 folders are not watched for changes; they are checked every 10 minutes."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unwatchedNotice(c.count, c.limit, c.minutes), QString::fromUtf8(c.line)) << c.count;
    }
}
