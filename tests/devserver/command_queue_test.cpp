/*
 * Exercises the command queue directly, without a server, on a database belonging to the test.
 * Commands are queued for a device, handed out by poll() under a lease, and finished by report()
 * or canceled; one whose lease or deferral has run out is handed out again. Tests of held polls
 * change something from a second thread and measure how long the poll took. Their upper bounds are
 * far below the poll's own limit yet generous enough for a slow machine.
 */
#include "devserver/command_queue.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace pellomar::devserver;
using namespace std::chrono_literals;

namespace {

// The token check for polls whose authorization is not in question.
const auto always = [] { return true; };

class CommandQueueTest : public ::testing::Test {
protected:
    // Declared before the queue, which is constructed with it and must be destroyed first.
    Database database{std::filesystem::path()};
    // Times this short let leased and deferred commands come back well within the 5 s polls below.
    // The 10 is the most one poll hands out.
    CommandQueue queue{database, CommandQueue::Options{300ms, 200ms, 10}};
    // Taken once, so commands queued in one test carry the same time. Their order cannot be told
    // from the timestamp alone.
    SystemTime now = std::chrono::system_clock::now();

    Command add(const std::string& device, const std::string& type = "list") {
        return queue.enqueue(device, type, Json{{"path", "*"}}, std::nullopt, now);
    }

    std::vector<std::string> ids(const CommandQueue::Poll& poll) {
        std::vector<std::string> list;
        for (const Command& command : poll.commands) {
            list.push_back(command.id);
        }
        return list;
    }
};

// Two commands more than the limit: the first poll gets 10, the second the remaining 2, the third
// none.
TEST_F(CommandQueueTest, HandsOutOldestFirstOncePerDeviceAtMostTenAtATime) {
    std::vector<std::string> queued;
    for (int i = 0; i < 12; ++i) {
        queued.push_back(add("a").id);
    }
    const std::string other = add("b").id;

    const auto first = queue.poll("a", 0ms, always);
    EXPECT_EQ(ids(first), std::vector<std::string>(queued.begin(), queued.begin() + 10));
    // The returned commands already show the state after the hand-out.
    EXPECT_EQ(first.commands[0].state, CommandState::delivered);
    EXPECT_EQ(first.commands[0].deliveries, 1);
    EXPECT_EQ(ids(queue.poll("a", 0ms, always)), std::vector<std::string>(queued.begin() + 10, queued.end()));
    EXPECT_TRUE(queue.poll("a", 0ms, always).commands.empty());
    // The polls for a left the command of b alone.
    EXPECT_EQ(ids(queue.poll("b", 0ms, always)), std::vector<std::string>{other});
}

TEST_F(CommandQueueTest, LongPollAnswersAsSoonAsACommandArrives) {
    // The other device's command comes at 200 ms and the awaited one at 300 ms. Had the first
    // ended the wait, the poll would have come back empty.
    std::thread producer([&] {
        std::this_thread::sleep_for(200ms);
        add("b"); // another device's command does not end the wait
        std::this_thread::sleep_for(100ms);
        add("a", "mkdir");
    });
    const auto started = std::chrono::steady_clock::now();
    const auto poll = queue.poll("a", 30s, always);
    const auto waited = std::chrono::steady_clock::now() - started;
    producer.join();
    ASSERT_EQ(poll.commands.size(), 1u);
    EXPECT_EQ(poll.commands[0].type, "mkdir");
    EXPECT_LT(waited, 15s) << "the poll waited out its time instead of answering";
}

TEST_F(CommandQueueTest, PollWithNothingWaitsAndAnswersEmpty) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.poll("a", 150ms, always).commands.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

TEST_F(CommandQueueTest, DeliveredWithoutResultComesBackAfterItsLease) {
    const std::string id = add("a").id;
    ASSERT_EQ(ids(queue.poll("a", 0ms, always)), std::vector<std::string>{id});
    EXPECT_TRUE(queue.poll("a", 0ms, always).commands.empty()) << "still leased";
    // Nothing else touches the queue meanwhile, so the held poll must notice by itself that the
    // lease has run out.
    const auto again = queue.poll("a", 5s, always);
    ASSERT_EQ(ids(again), std::vector<std::string>{id});
    EXPECT_EQ(again.commands[0].deliveries, 2);
}

TEST_F(CommandQueueTest, DeferredComesBackAfterTheDelayWithItsReason) {
    const std::string id = add("a").id;
    queue.poll("a", 0ms, always);
    // The result's values are, in order, success, the result data, the deferral flag and the error
    // text.
    const auto [outcome, command] = queue.report(
        "a", id, CommandResult{false, nullptr, true, "Waiting for /media/usb to be plugged in again"}, now);
    EXPECT_EQ(outcome, CommandQueue::Report::recorded);
    EXPECT_EQ(command->state, CommandState::deferred);
    EXPECT_EQ(command->error, "Waiting for /media/usb to be plugged in again");
    // A deferred command counts as pending again, even though it cannot be handed out yet.
    EXPECT_EQ(queue.pending("a"), 1u);
    EXPECT_TRUE(queue.poll("a", 0ms, always).commands.empty()) << "offered again too early";

    const auto again = queue.poll("a", 5s, always);
    ASSERT_EQ(ids(again), std::vector<std::string>{id});
    EXPECT_EQ(again.commands[0].deferrals, 1);
    // After the second hand-out the command can be finished like any other.
    queue.report("a", id, CommandResult{true, Json::object()}, now);
    EXPECT_EQ(queue.find(id)->state, CommandState::succeeded);
}

TEST_F(CommandQueueTest, ResultsFinishACommandOnceAndOnlyForItsDevice) {
    const std::string ok = add("a").id;
    const std::string failing = add("a").id;
    queue.poll("a", 0ms, always);

    // A device reporting on another's command gets the same answer as for an id that does not
    // exist, and the command stays open: its own device can still report below.
    EXPECT_EQ(queue.report("b", ok, CommandResult{true}, now).first, CommandQueue::Report::unknown);
    EXPECT_EQ(queue.report("a", "cmd_none", CommandResult{true}, now).first, CommandQueue::Report::unknown);

    EXPECT_EQ(queue.report("a", ok, CommandResult{true, Json{{"path", "/r/new"}}}, now).first,
              CommandQueue::Report::recorded);
    // The late failure is turned away, and the first result stays as it was, without an error
    // text.
    const auto [again, unchanged] = queue.report("a", ok, CommandResult{false, nullptr, false, "late"}, now);
    EXPECT_EQ(again, CommandQueue::Report::alreadyFinished);
    EXPECT_EQ(unchanged->state, CommandState::succeeded);
    EXPECT_EQ(unchanged->result, (Json{{"path", "/r/new"}}));
    EXPECT_EQ(unchanged->error, std::nullopt);

    queue.report("a", failing, CommandResult{false, Json{{"code", "not_in_trash"}}, false, "It's gone"}, now);
    // Copied, so the checks below do not depend on the lifetime of what find() returned.
    const Command failed = *queue.find(failing);
    EXPECT_EQ(failed.state, CommandState::failed);
    EXPECT_EQ(failed.error, "It's gone");
    EXPECT_EQ(failed.result, (Json{{"code", "not_in_trash"}}));
    // The 500 ms outlast both the lease and the deferral delay.
    EXPECT_TRUE(queue.poll("a", 500ms, always).commands.empty()) << "finished commands never come back";
}

TEST_F(CommandQueueTest, CancelOnlyBeforeTheDeviceHasTheCommand) {
    // Handed out before the second command is queued, so that one is with the device and the other
    // is not.
    const std::string delivered = add("a").id;
    queue.poll("a", 0ms, always);
    const std::string waiting = add("a").id;

    EXPECT_EQ(queue.cancel(delivered, now).first, CommandQueue::Cancel::delivered);
    EXPECT_EQ(queue.cancel(waiting, now).first, CommandQueue::Cancel::canceled);
    EXPECT_EQ(queue.cancel(waiting, now).first, CommandQueue::Cancel::alreadyFinished);
    EXPECT_EQ(queue.cancel("cmd_none", now).first, CommandQueue::Cancel::unknown);
    // The delivered command is unfinished but no longer counts as pending.
    EXPECT_EQ(queue.pending("a"), 0u);

    // A revoked device loses everything, delivered commands included.
    const auto canceled = queue.cancelAll("a", "The device was revoked", now);
    // The command canceled above is already finished and is not canceled again.
    ASSERT_EQ(canceled.size(), 1u);
    EXPECT_EQ(canceled[0].id, delivered);
    EXPECT_EQ(queue.find(delivered)->error, "The device was revoked");
    EXPECT_EQ(queue.report("a", delivered, CommandResult{true}, now).first,
              CommandQueue::Report::alreadyFinished);
}

TEST_F(CommandQueueTest, AHeldPollEndsUnauthorisedWhenTheTokenGoesAndAtShutdown) {
    // Atomic because one thread writes it while the poll reads it in another.
    std::atomic<bool> valid = true;
    std::thread revoker([&] {
        std::this_thread::sleep_for(100ms);
        valid = false;
        // Called after the flag has changed, so that the woken poll sees the new value when it
        // checks the token again.
        queue.wake();
    });
    const auto poll = queue.poll("a", 30s, [&] { return valid.load(); });
    revoker.join();
    EXPECT_FALSE(poll.authorized);

    // Now there is something to hand out, and the refused poll must leave it queued.
    add("a");
    EXPECT_FALSE(queue.poll("a", 0ms, [] { return false; }).authorized);
    EXPECT_EQ(queue.pending("a"), 1u) << "nothing is handed to a refused token";

    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        // Ends the held poll for b. That device is used because a still has a queued command,
        // which would end the poll at once.
        queue.shutdown();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.poll("b", 30s, always).commands.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    stopper.join();
}

TEST_F(CommandQueueTest, APollWhoseDeviceHungUpEndsAndHandsOutNothing) {
    std::atomic<bool> listening = true;
    // Unlike the revocation test, this one does not wake the queue: the poll has to look for
    // itself, while waiting, whether the device still listens.
    std::thread hangUp([&] {
        std::this_thread::sleep_for(100ms);
        listening = false;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.poll("a", 30s, always, [&] { return listening.load(); }).commands.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    hangUp.join();

    const std::string id = add("a").id;
    // The command is ready but the device is gone. Marking it delivered would hold it back for a
    // whole lease.
    EXPECT_TRUE(queue.poll("a", 0ms, always, [] { return false; }).commands.empty());
    EXPECT_EQ(queue.find(id)->state, CommandState::queued) << "kept for the device's next poll";
    EXPECT_EQ(queue.find(id)->deliveries, 0);
}

// Leaves commands in different states, then opens a second queue on the same database in place of
// a restart.
TEST_F(CommandQueueTest, CommandsAndOutcomesSurviveARestart) {
    const std::string done = add("a", "mkdir").id;
    const std::string running = add("a").id;
    queue.poll("a", 0ms, always);
    queue.report("a", done, CommandResult{true, Json{{"path", "/r/new"}}}, now);
    const std::string waiting = add("a", "rename").id;
    const std::string previews = add("a", "thumbnails").id;
    // The fourth argument ties the command to its transfer; add() leaves it empty.
    const std::string transfer =
        queue.enqueue("a", "transfer_send", Json{{"transferId", "tr_1"}}, "tr_1", now).id;
    // Hands out the three new commands; the one still running stays under its earlier lease.
    queue.poll("a", 0ms, always);
    queue.report("a", previews, CommandResult{true, Json{{"thumbs", {{"/r/a.jpg", "AAAA"}}}}}, now);

    CommandQueue restarted(database, CommandQueue::Options{300ms, 200ms, 10});
    EXPECT_EQ(restarted.find(done)->state, CommandState::succeeded);
    EXPECT_EQ(restarted.find(done)->result, (Json{{"path", "/r/new"}}));
    EXPECT_EQ(restarted.find(previews)->result, nullptr) << "no images in the database";
    // All five were queued with the same time, so the order must come from something else that was
    // stored.
    EXPECT_EQ(restarted.forDevice("a").front().id, transfer) << "newest first, as before";

    // Staged bytes do not survive, so transfers end; the rest goes on.
    const auto canceled = restarted.cancelTransfers("The server restarted", now);
    ASSERT_EQ(canceled.size(), 1u);
    EXPECT_EQ(canceled[0].id, transfer);
    // The delivered state and the lease carry over, so a restart does not hand out at once what a
    // device may still be working on.
    EXPECT_EQ(restarted.find(waiting)->state, CommandState::delivered);
    EXPECT_TRUE(restarted.poll("a", 0ms, always).commands.empty()) << "still leased";
    std::vector<std::string> again = ids(restarted.poll("a", 5s, always));
    // Sorted on both sides because the order of the two is not what is tested here.
    std::sort(again.begin(), again.end());
    std::vector<std::string> expected{running, waiting};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(again, expected);
}

TEST_F(CommandQueueTest, WaitFinishedReturnsWhenTheResultArrives) {
    const std::string id = add("a").id;
    queue.poll("a", 0ms, always);
    std::thread device([&] {
        std::this_thread::sleep_for(100ms);
        queue.report("a", id, CommandResult{true, Json::object()}, now);
    });
    // Held in this thread until the other one reports; the long limit only matters if the wake-up
    // fails.
    const auto finished = queue.waitFinished(id, 30s);
    device.join();
    EXPECT_EQ(finished->state, CommandState::succeeded);
    // An unknown id gives no command instead of an error.
    EXPECT_EQ(queue.waitFinished("cmd_none", 10ms), std::nullopt);
}

} // namespace
