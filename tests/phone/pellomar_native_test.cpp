#include "phone/pellomar_native.h"

#include "support/event_loop.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::await;
using quillbox::test::spinUntil;

namespace {

// Records every call; answers, fails at once, fails later, or holds the call until released.
class FakeMethodChannel final : public MethodChannel {
public:
    enum class Answer { result, throwAtOnce, failLater, holdThenFail };

    QCoro::Task<Json> invokeMethod(QString method, Json arguments) override {
        calls.emplace_back(method, arguments);
        switch (answer) {
        case Answer::throwAtOnce:
            throw std::runtime_error("No implementation found for method " + method.toStdString());
        case Answer::failLater:
            return failAfter(1ms, nullptr);
        case Answer::holdThenFail:
            return failAfter(0ms, &released);
        case Answer::result:
            break;
        }
        return nullResult();
    }

    Answer answer = Answer::result;
    bool released = false;
    std::vector<std::pair<QString, Json>> calls;

private:
    static QCoro::Task<Json> nullResult() { co_return Json(nullptr); }
    static QCoro::Task<Json> failAfter(std::chrono::milliseconds wait, const bool* until) {
        co_await QCoro::sleepFor(wait);
        while (until && !*until) {
            co_await QCoro::sleepFor(2ms);
        }
        throw std::runtime_error("PlatformException(wakelock)");
    }
};

class FakeEventChannel final : public EventChannel {
public:
    void listen(Sink newSink) override {
        ++listens;
        listening = true;
        sink = std::move(newSink);
    }
    // Keeps the sink: a cancel may come from inside one of its calls.
    void cancel() override {
        ++cancels;
        listening = false;
    }
    void send(const Json& event) const {
        if (listening) {
            sink.onEvent(event);
        }
    }
    void fail(const QString& message) const {
        if (listening) {
            sink.onError(message);
        }
    }

    Sink sink;
    bool listening = false;
    int listens = 0;
    int cancels = 0;
};

TEST(PellomarNative, WakeLockCallsNameTheMethodAndItsArguments) {
    auto channel = std::make_shared<FakeMethodChannel>();
    const PellomarNative native(channel, nullptr);
    await(native.acquireWakeLock(600000));
    await(native.releaseWakeLock());

    ASSERT_EQ(channel->calls.size(), 2u);
    EXPECT_EQ(channel->calls[0].first, QStringLiteral("acquireWakeLock"));
    EXPECT_EQ(channel->calls[0].second.dump(), R"({"timeoutMs":600000})") << "one key, an integer";
    EXPECT_EQ(channel->calls[1].first, QStringLiteral("releaseWakeLock"));
    EXPECT_TRUE(channel->calls[1].second.is_null());
}

TEST(PellomarNative, FailuresOfTheNativeSideAreIgnored) {
    for (const auto answer : {FakeMethodChannel::Answer::throwAtOnce, FakeMethodChannel::Answer::failLater}) {
        auto channel = std::make_shared<FakeMethodChannel>();
        channel->answer = answer;
        const PellomarNative native(channel, nullptr);
        EXPECT_NO_THROW(await(native.acquireWakeLock(1000)));
        EXPECT_NO_THROW(await(native.releaseWakeLock()));
        EXPECT_EQ(channel->calls.size(), 2u);
    }
    // No channel at all: nothing to call.
    EXPECT_NO_THROW(await(PellomarNative(nullptr, nullptr).acquireWakeLock(1000)));
}

TEST(PellomarNative, ACallStartedWithoutAwaitingOutlivesTheFacade) {
    auto channel = std::make_shared<FakeMethodChannel>();
    channel->answer = FakeMethodChannel::Answer::holdThenFail;
    std::weak_ptr<FakeMethodChannel> weakChannel = channel;
    auto native = std::make_unique<PellomarNative>(channel, nullptr);
    auto call = native->acquireWakeLock(1000);
    native.reset();
    channel->released = true;
    channel.reset();
    ASSERT_TRUE(spinUntil([&] { return call.isReady(); }));
    EXPECT_NO_THROW(await(std::move(call)));
    EXPECT_TRUE(weakChannel.expired());
}

TEST(MediaChanges, ListenersShareOneListenOnTheChannel) {
    auto channel = std::make_shared<FakeEventChannel>();
    PellomarNative native(nullptr, channel);
    const auto& stream = native.mediaChanges();
    EXPECT_EQ(channel->listens, 0) << "nothing is asked of the native side before a listener comes";

    QStringList first;
    QStringList second;
    auto a = stream->listen([&](const QString& text) { first.append(text); });
    auto b = stream->listen([&](const QString& text) { second.append(text); });
    EXPECT_EQ(channel->listens, 1);

    channel->send("mounted /storage/card");
    channel->send(42);                      // not a text
    channel->send(Json{{"kind", "eject"}}); // not a text
    channel->fail(QStringLiteral("no media service"));
    EXPECT_EQ(first, QStringList{QStringLiteral("mounted /storage/card")});
    EXPECT_EQ(second, first);

    a.cancel();
    EXPECT_FALSE(a.active());
    EXPECT_EQ(channel->cancels, 0) << "one listener is left";
    channel->send("removed");
    EXPECT_EQ(first.size(), 1);
    EXPECT_EQ(second.last(), QStringLiteral("removed"));

    { const auto moved = std::move(b); }
    EXPECT_EQ(channel->cancels, 1) << "the last listener left";
    EXPECT_EQ(stream->listenerCount(), 0);

    auto again = stream->listen([](const QString&) {});
    EXPECT_EQ(channel->listens, 2);
}

TEST(MediaChanges, ListenersMayLeaveWhileAnEventIsDelivered) {
    auto channel = std::make_shared<FakeEventChannel>();
    auto stream = MediaChanges::create(channel);
    MediaChanges::Subscription first;
    MediaChanges::Subscription second;
    int firstCalls = 0;
    int secondCalls = 0;
    first = stream->listen([&](const QString&) {
        ++firstCalls;
        first.cancel();
        second.cancel();
    });
    second = stream->listen([&](const QString&) { ++secondCalls; });
    channel->send("x");
    channel->send("y");
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0) << "left before its turn came";
    EXPECT_EQ(channel->cancels, 1);
}

TEST(MediaChanges, TheStreamAndItsSubscriptionsEndInEitherOrder) {
    auto channel = std::make_shared<FakeEventChannel>();
    auto stream = MediaChanges::create(channel);
    auto subscription = stream->listen([](const QString&) {});
    stream.reset();
    EXPECT_EQ(channel->cancels, 1) << "a stream that ends stops the native side";
    EXPECT_FALSE(subscription.active());
    subscription.cancel();
    EXPECT_EQ(channel->cancels, 1);
    channel->sink.onEvent("late"); // a sink that outlives its stream delivers to nobody
}

} // namespace
