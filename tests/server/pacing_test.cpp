// The token bucket behind the bandwidth caps, on a clock the test moves: the rate it keeps, the
// bursts it allows after a pause, and a cap changed while bytes flow.
#include "server/pacing.h"

#include <gtest/gtest.h>

using namespace quillbox;
using namespace std::chrono;

namespace {

class PacingTest : public ::testing::Test {
protected:
    // Sends `total` bytes in pieces of `piece` as fast as the bucket lets them, moving the clock by
    // what waitFor asks each time; gives the time it took.
    microseconds send(qint64 total, qint64 piece) {
        const microseconds start = now;
        qint64 sent = 0;
        while (sent < total) {
            const qint64 wanted = std::min(piece, total - sent);
            const qint64 granted = bucket.take(wanted);
            sent += granted;
            if (granted == 0) {
                const microseconds wait = bucket.waitFor(wanted);
                EXPECT_GT(wait.count(), 0);
                now += wait;
            }
        }
        return now - start;
    }

    microseconds now{1'000'000};
    TokenBucket bucket{[this] { return now; }};
};

TEST_F(PacingTest, KeepsTheRateAtAnyPieceSize) {
    for (const qint64 piece : {qint64(1), qint64(1000), qint64(16 * 1024), qint64(1 << 20)}) {
        bucket.setRate(1'000'000);
        now += seconds(10); // a full bucket: one burst
        const qint64 total = 4'000'000 + bucket.burst();
        const double took = duration<double>(send(total, piece)).count();
        EXPECT_NEAR(took, 4.0, 0.01) << "pieces of " << piece;
    }
}

TEST_F(PacingTest, AllowsOneBurstAfterAPauseAndNoMore) {
    bucket.setRate(2'000'000);
    EXPECT_EQ(bucket.burst(), 100'000); // a twentieth of a second
    now += seconds(60);
    EXPECT_EQ(bucket.take(10'000'000), 100'000);
    EXPECT_EQ(bucket.take(1), 0);
    EXPECT_EQ(bucket.waitFor(50'000), microseconds(25'000));
    // A slow cap still lets a piece of 16 KiB go at once.
    bucket.setRate(1000);
    EXPECT_EQ(bucket.burst(), 16 * 1024);
}

TEST_F(PacingTest, FollowsACapChangedMidTransfer) {
    bucket.setRate(500'000);
    EXPECT_NEAR(duration<double>(send(1'000'000, 16 * 1024)).count(), 2.0, 0.1);
    // Raised: the rest goes at the new rate.
    bucket.setRate(2'000'000);
    EXPECT_NEAR(duration<double>(send(4'000'000, 16 * 1024)).count(), 2.0, 0.1);
    // Lowered after a pause: what the old cap saved up does not go through at the new one.
    now += seconds(5);
    bucket.setRate(100'000);
    EXPECT_LE(bucket.take(1'000'000), 16 * 1024);
    EXPECT_NEAR(duration<double>(send(200'000, 16 * 1024)).count(), 2.0, 0.2);
    // Lifted: everything at once.
    bucket.setRate(0);
    EXPECT_EQ(bucket.take(123'456'789), 123'456'789);
    EXPECT_EQ(bucket.waitFor(1 << 20), microseconds(0));
}

TEST(TransferCaps, AreInKilobytesASecond) {
    setTransferCaps(250, 0);
    EXPECT_EQ(uploadPace()->rate(), 250'000);
    EXPECT_EQ(downloadPace()->rate(), 0);
    setTransferCaps(0, 0);
    EXPECT_EQ(uploadPace()->rate(), 0);
}

} // namespace
