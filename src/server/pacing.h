#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quillbox {

// A token bucket that paces the bytes of one direction: they may go at `rate` bytes a second, in
// bursts of at most a twentieth of a second's worth (and never less than 16 KiB). A rate of 0 is
// no cap. The rate may change at any time and holds from the next take; the bucket is shared by
// every transfer of the direction, so together they keep to it. Safe to use from any thread.
class TokenBucket {
public:
    using Clock = std::function<std::chrono::microseconds()>;
    static Clock steadyClock();

    explicit TokenBucket(Clock clock = steadyClock());

    void setRate(qint64 bytesPerSecond);
    qint64 rate() const;
    // How many of `wanted` bytes may go now, taken from the bucket: all of them without a cap,
    // else up to what it holds (0 when it is empty).
    qint64 take(qint64 wanted);
    // How long until `bytes` (at most a burst) may go; zero when they may now or without a cap.
    std::chrono::microseconds waitFor(qint64 bytes) const;

    qint64 burst() const;

private:
    void _refill() const;
    qint64 _burst() const;

    Clock clock_;
    mutable std::mutex mutex_;
    qint64 rate_ = 0;
    mutable double tokens_ = 0;
    mutable std::chrono::microseconds last_{0};
};

// The buckets of this process's transfers: what it sends (upload chunks) and what it receives
// (download chunks). Caps in kB/s (1000 bytes a second); 0 is none.
std::shared_ptr<TokenBucket> uploadPace();
std::shared_ptr<TokenBucket> downloadPace();
void setTransferCaps(qint64 upKilobytesPerSecond, qint64 downKilobytesPerSecond);

} // namespace quillbox
