#include "phone/pellomar_native.h"

#include <utility>
#include <vector>

namespace quillbox {

namespace {

// Takes the channel by value so that the call does not depend on the facade once it has started.
QCoro::Task<void> invokeIgnoringFailure(std::shared_ptr<MethodChannel> channel, QString method,
                                        Json arguments) {
    if (!channel) {
        co_return;
    }
    try {
        auto pending = channel->invokeMethod(std::move(method), std::move(arguments));
        co_await std::move(pending);
    } catch (...) {
        // A native side without the method, or one that failed: the app goes on without it.
    }
}

} // namespace

// MediaChanges::Subscription

MediaChanges::Subscription::Subscription(Subscription&& other) noexcept
    : stream_(std::move(other.stream_)), id_(std::exchange(other.id_, 0)) {}

MediaChanges::Subscription& MediaChanges::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        stream_ = std::move(other.stream_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

MediaChanges::Subscription::~Subscription() {
    cancel();
}

void MediaChanges::Subscription::cancel() {
    if (const auto stream = stream_.lock()) {
        stream->_remove(id_);
    }
    stream_.reset();
    id_ = 0;
}

bool MediaChanges::Subscription::active() const {
    const auto stream = stream_.lock();
    return stream && stream->listeners_.contains(id_);
}

// MediaChanges

std::shared_ptr<MediaChanges> MediaChanges::create(std::shared_ptr<EventChannel> channel) {
    return std::shared_ptr<MediaChanges>(new MediaChanges(std::move(channel)));
}

MediaChanges::~MediaChanges() {
    if (!listeners_.empty() && channel_) {
        try {
            channel_->cancel();
        } catch (...) {
        }
    }
}

MediaChanges::Subscription MediaChanges::listen(Listener listener) {
    const int id = nextId_++;
    const bool first = listeners_.empty();
    listeners_.emplace(id, std::move(listener));
    if (first && channel_) {
        const std::weak_ptr<MediaChanges> weak = weak_from_this();
        EventChannel::Sink sink;
        sink.onEvent = [weak](const Json& event) {
            if (const auto stream = weak.lock()) {
                stream->_deliver(event);
            }
        };
        sink.onError = [](const QString&) {
            // Errors of the native side are not for the listeners.
        };
        try {
            channel_->listen(std::move(sink));
        } catch (...) {
            // No media events then.
        }
    }
    return Subscription(weak_from_this(), id);
}

void MediaChanges::_remove(int id) {
    if (listeners_.erase(id) == 0 || !listeners_.empty() || !channel_) {
        return;
    }
    try {
        channel_->cancel();
    } catch (...) {
    }
}

void MediaChanges::_deliver(const Json& event) {
    if (!event.is_string()) {
        return;
    }
    const QString text = fromUtf8(event.get_ref<const std::string&>());
    // A listener may leave, or let others leave, while the event is delivered.
    const auto self = shared_from_this();
    std::vector<int> ids;
    ids.reserve(listeners_.size());
    for (const auto& entry : listeners_) {
        ids.push_back(entry.first);
    }
    for (const int id : ids) {
        const auto it = listeners_.find(id);
        if (it == listeners_.end()) {
            continue;
        }
        const Listener listener = it->second;
        listener(text);
    }
}

// PellomarNative

PellomarNative::PellomarNative(std::shared_ptr<MethodChannel> methods, std::shared_ptr<EventChannel> media)
    : methods_(std::move(methods)), media_(MediaChanges::create(std::move(media))) {}

QCoro::Task<void> PellomarNative::acquireWakeLock(std::int64_t timeoutMs) const {
    return invokeIgnoringFailure(methods_, QStringLiteral("acquireWakeLock"), Json{{"timeoutMs", timeoutMs}});
}

QCoro::Task<void> PellomarNative::releaseWakeLock() const {
    return invokeIgnoringFailure(methods_, QStringLiteral("releaseWakeLock"), Json(nullptr));
}

} // namespace quillbox
