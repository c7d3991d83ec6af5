// The board of transfers over a fake clock: progress and speed, the order and number of lines
// kept, a retry, a cancel, and the record as the status file carries it.
#include "core/transfer_board.h"

#include "core/errors.h"
#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quillbox;
using namespace std::chrono_literals;

namespace {

using Direction = TransferRecord::Direction;
using State = TransferRecord::State;

class TransferBoardTest : public ::testing::Test {
protected:
    std::shared_ptr<TransferBoard> make(std::size_t kept = 20) {
        TransferBoardOptions options;
        options.now = [this] { return wall.addMSecs(clock.count()); };
        options.clock = [this] { return clock; };
        options.keptEnded = kept;
        auto board = TransferBoard::create(options);
        board->setOnChange([this] { ++changes; });
        return board;
    }

    QDateTime wall = QDateTime(QDate(2027, 1, 4), QTime(14, 0), Qt::UTC);
    Milliseconds clock{0};
    int changes = 0;
};

TEST_F(TransferBoardTest, TheSpeedIsWhatMovedOverTheLastSecondsAndUnknownAtFirst) {
    auto board = make();
    auto ticket =
        board->begin(QStringLiteral("t1"), QStringLiteral("film.mkv"), Direction::received, 100'000'000);
    clock += 200ms;
    ticket->progress(1'000'000);
    EXPECT_EQ(board->records().front().bytesPerSecond, 0) << "too soon to say";
    EXPECT_EQ(board->records().front().doneBytes, 1'000'000);
    // 2 MB a second for ten seconds, then 1 MB a second: the speed follows within the window.
    for (int second = 1; second <= 10; ++second) {
        clock = Milliseconds(second * 1000);
        ticket->progress(second * 2'000'000);
    }
    EXPECT_EQ(board->records().front().bytesPerSecond, 2'000'000);
    for (int second = 11; second <= 20; ++second) {
        clock = Milliseconds(second * 1000);
        ticket->progress(20'000'000 + (second - 10) * 1'000'000);
    }
    EXPECT_EQ(board->records().front().bytesPerSecond, 1'000'000);
    // A chunk asked for again goes back: the speed starts over.
    ticket->progress(25'000'000);
    EXPECT_EQ(board->records().front().bytesPerSecond, 0);
    EXPECT_EQ(board->records().front().doneBytes, 25'000'000);
    ticket->progress(500'000'000);
    EXPECT_EQ(board->records().front().doneBytes, 100'000'000) << "never past the size";

    ticket->done();
    const TransferRecord ended = board->records().front();
    EXPECT_EQ(ended.state, State::done);
    EXPECT_EQ(ended.bytesPerSecond, 0);
    EXPECT_EQ(ended.endedAt, wall.addSecs(20));
    EXPECT_EQ(ended.startedAt, wall);
}

TEST_F(TransferBoardTest, ProgressIsToldAtMostFourTimesASecondStartsAndEndsAtOnce) {
    auto board = make();
    auto ticket = board->begin(QStringLiteral("t1"), QStringLiteral("a"), Direction::sent, 1000);
    EXPECT_EQ(changes, 1);
    for (int i = 1; i <= 100; ++i) {
        clock += 10ms;
        ticket->progress(i * 10);
    }
    EXPECT_EQ(changes, 1 + 4) << "one second of pieces every 10 ms";
    ticket->failed(QStringLiteral("Upload failed (HTTP 403)"));
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(board->records().front().state, State::failed);
    EXPECT_EQ(board->records().front().error, QStringLiteral("Upload failed (HTTP 403)"));
}

TEST_F(TransferBoardTest, RunningLinesComeFirstThenTheNewestEndedOnesAsManyAsAreKept) {
    auto board = make(/*kept=*/2);
    std::vector<std::shared_ptr<TransferBoard::Ticket>> tickets;
    for (int i = 1; i <= 5; ++i) {
        clock += 1s;
        tickets.push_back(board->begin(QStringLiteral("t%1").arg(i), QStringLiteral("f%1").arg(i),
                                       Direction::received, 10));
    }
    clock += 1s;
    tickets[0]->done();
    clock += 1s;
    tickets[2]->failed(QStringLiteral("No"));
    clock += 1s;
    tickets[3].reset(); // dropped while running: failed
    QStringList order;
    for (const TransferRecord& record : board->records()) {
        order.append(record.id);
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("t2"), QStringLiteral("t5"), QStringLiteral("t4"),
                                  QStringLiteral("t3")}));
    EXPECT_EQ(board->records().at(2).state, State::failed);
    EXPECT_TRUE(board->records().at(2).error.isEmpty());
}

TEST_F(TransferBoardTest, ARetryTakesThePlaceOfItsEarlierLineWhichItsOldTicketNoLongerReaches) {
    auto board = make();
    auto first = board->begin(QStringLiteral("t1"), QStringLiteral("a"), Direction::received, 10);
    first->progress(5);
    auto again = board->begin(QStringLiteral("t1"), QStringLiteral("a"), Direction::received, 10);
    first->failed(QStringLiteral("Connection reset"));
    first.reset();
    ASSERT_EQ(board->records().size(), 1);
    EXPECT_EQ(board->records().front().state, State::running);
    EXPECT_EQ(board->records().front().doneBytes, 0);
}

TEST_F(TransferBoardTest, ACancelIsAskedOnceAndEndsTheLineCancelled) {
    auto board = make();
    auto ticket = board->begin(QStringLiteral("t1"), QStringLiteral("a"), Direction::sent, 10);
    int calls = 0;
    ticket->onCancel([&] { ++calls; });
    EXPECT_FALSE(ticket->cancelRequested());
    EXPECT_TRUE(board->cancel(QStringLiteral("t1")));
    EXPECT_TRUE(board->cancel(QStringLiteral("t1"))) << "still running until it ends";
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ticket->cancelRequested());
    ticket->failed(QString::fromLatin1(TransferBoard::cancelledText));
    EXPECT_EQ(board->records().front().state, State::cancelled);
    EXPECT_TRUE(board->records().front().error.isEmpty());
    EXPECT_FALSE(board->cancel(QStringLiteral("t1")));
    EXPECT_FALSE(board->cancel(QStringLiteral("t9")));
}

TEST(TransferRecordJson, RoundTripsAndRefusesWhatIsNotARecord) {
    TransferRecord record{QStringLiteral("t1"),
                          QStringLiteral("sunset.jpg"),
                          Direction::received,
                          State::failed,
                          5'500'000,
                          1'000'000,
                          0,
                          QStringLiteral("No space")};
    record.startedAt = QDateTime(QDate(2027, 1, 4), QTime(14, 0), Qt::UTC);
    record.endedAt = record.startedAt.addSecs(3);
    EXPECT_EQ(TransferRecord::fromJson(record.toJson()), record);
    record.state = State::running;
    record.error.clear();
    record.endedAt = {};
    record.bytesPerSecond = 1200;
    EXPECT_EQ(TransferRecord::fromJson(record.toJson()), record);
    EXPECT_FALSE(record.toJson().contains("endedAt"));

    // Numbers out of range are brought within it; a time that is none is missing.
    Json odd = record.toJson();
    odd["doneBytes"] = 9'000'000;
    odd["bytesPerSecond"] = -5;
    odd["startedAt"] = "yesterday";
    const TransferRecord read = TransferRecord::fromJson(odd);
    EXPECT_EQ(read.doneBytes, 5'500'000);
    EXPECT_EQ(read.bytesPerSecond, 0);
    EXPECT_FALSE(read.startedAt.isValid());

    const auto with = [&](const char* key, Json value) {
        Json changed = record.toJson();
        changed[key] = std::move(value);
        return changed;
    };
    for (const Json& bad : {Json::array(), Json("t1"), with("direction", "sideways"), with("state", 3),
                            with("id", Json()), with("name", 7), with("totalBytes", "big")}) {
        EXPECT_THROW(TransferRecord::fromJson(bad), TypeError) << bad.dump();
    }
}

} // namespace
