#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace quillbox {

// A method channel to native code: each call names a method and hands over arguments in the
// platform's standard codec (here as JSON values; null for no arguments). The call gives the
// method's result (null for none) or raises whatever the native side or the channel raised.
class MethodChannel {
public:
    virtual ~MethodChannel() = default;
    virtual QCoro::Task<Json> invokeMethod(QString method, Json arguments) = 0;
};

// An event channel from native code. After listen the native side sends events (and errors) to
// the sink until cancel; a second listen replaces the first sink.
class EventChannel {
public:
    struct Sink {
        std::function<void(const Json&)> onEvent;
        std::function<void(const QString&)> onError;
    };

    virtual ~EventChannel() = default;
    virtual void listen(Sink sink) = 0;
    virtual void cancel() = 0;
};

// The texts about media changes that the native side sends, as a broadcast stream: any number of
// listeners share one listen on the channel, which starts with the first listener and is
// cancelled when the last one leaves. Events that are no text and the channel's errors are
// dropped.
class MediaChanges : public std::enable_shared_from_this<MediaChanges> {
public:
    using Listener = std::function<void(const QString&)>;

    // One listener's place in the stream; leaving (destroying or cancelling it) stops its events.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

        void cancel();
        bool active() const;

    private:
        friend class MediaChanges;
        Subscription(std::weak_ptr<MediaChanges> stream, int id) : stream_(std::move(stream)), id_(id) {}

        std::weak_ptr<MediaChanges> stream_;
        int id_ = 0;
    };

    static std::shared_ptr<MediaChanges> create(std::shared_ptr<EventChannel> channel);
    ~MediaChanges();
    MediaChanges(const MediaChanges&) = delete;
    MediaChanges& operator=(const MediaChanges&) = delete;

    [[nodiscard]] Subscription listen(Listener listener);
    int listenerCount() const { return static_cast<int>(listeners_.size()); }

private:
    explicit MediaChanges(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
    void _remove(int id);
    void _deliver(const Json& event);

    std::shared_ptr<EventChannel> channel_;
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
};

// The app's side of the native plug-in "pellomar_native": wake-lock calls on the method channel
// and the media-change stream of "pellomar_native/media". Holds nothing but the channels. The
// wake-lock calls never fail: a failure of the native side or of the channel is ignored, so the
// engine simply runs without the lock.
class PellomarNative {
public:
    static constexpr auto methodChannelName = "pellomar_native";
    static constexpr auto mediaChannelName = "pellomar_native/media";

    PellomarNative(std::shared_ptr<MethodChannel> methods, std::shared_ptr<EventChannel> media);

    // "acquireWakeLock" with {"timeoutMs": timeoutMs}: the processor stays awake for at most that
    // long; a repeated call extends or replaces the hold.
    QCoro::Task<void> acquireWakeLock(std::int64_t timeoutMs) const;
    // "releaseWakeLock" without arguments.
    QCoro::Task<void> releaseWakeLock() const;

    const std::shared_ptr<MediaChanges>& mediaChanges() const { return media_; }

private:
    std::shared_ptr<MethodChannel> methods_;
    std::shared_ptr<MediaChanges> media_;
};

} // namespace quillbox
