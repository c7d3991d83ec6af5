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
