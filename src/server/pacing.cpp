#include "server/pacing.h"

#include <algorithm>
#include <cmath>

namespace quillbox {

namespace {

constexpr qint64 smallestBurst = 16 * 1024;
constexpr qint64 burstsPerSecond = 20;

} // namespace

TokenBucket::Clock TokenBucket::steadyClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

TokenBucket::TokenBucket(Clock clock) : clock_(std::move(clock)), last_(clock_()) {}

qint64 TokenBucket::_burst() const {
    return std::max(rate_ / burstsPerSecond, smallestBurst);
}

qint64 TokenBucket::burst() const {
    const std::lock_guard lock(mutex_);
    return _burst();
}

void TokenBucket::_refill() const {
    const std::chrono::microseconds now = clock_();
    const auto elapsed = std::max(now - last_, std::chrono::microseconds(0));
    last_ = now;
    if (rate_ > 0) {
        tokens_ = std::min(tokens_ + static_cast<double>(rate_) * static_cast<double>(elapsed.count()) / 1e6,
                           static_cast<double>(_burst()));
    }
}

void TokenBucket::setRate(qint64 bytesPerSecond) {
    const std::lock_guard lock(mutex_);
    _refill();
    const qint64 rate = std::max<qint64>(bytesPerSecond, 0);
    if (rate == rate_) {
        return;
    }
    // A new cap starts with one burst at most: a lowered one does not let the old rate's savings
    // through, a raised one builds up from what was there.
    rate_ = rate;
    tokens_ = std::min(tokens_, static_cast<double>(_burst()));
}

qint64 TokenBucket::rate() const {
    const std::lock_guard lock(mutex_);
    return rate_;
}

qint64 TokenBucket::take(qint64 wanted) {
    const std::lock_guard lock(mutex_);
    if (rate_ == 0 || wanted <= 0) {
        return std::max<qint64>(wanted, 0);
    }
    _refill();
    const qint64 granted = std::min<qint64>(wanted, static_cast<qint64>(std::floor(tokens_)));
    tokens_ -= static_cast<double>(granted);
    return granted;
}

std::chrono::microseconds TokenBucket::waitFor(qint64 bytes) const {
    const std::lock_guard lock(mutex_);
    if (rate_ == 0) {
        return std::chrono::microseconds(0);
    }
    _refill();
    const double missing = static_cast<double>(std::min(bytes, _burst())) - tokens_;
    if (missing <= 0) {
        return std::chrono::microseconds(0);
    }
    return std::chrono::microseconds(
        static_cast<qint64>(std::ceil(missing * 1e6 / static_cast<double>(rate_))));
}

std::shared_ptr<TokenBucket> uploadPace() {
    static const auto bucket = std::make_shared<TokenBucket>();
    return bucket;
}

std::shared_ptr<TokenBucket> downloadPace() {
    static const auto bucket = std::make_shared<TokenBucket>();
    return bucket;
}

void setTransferCaps(qint64 upKilobytesPerSecond, qint64 downKilobytesPerSecond) {
    uploadPace()->setRate(std::max<qint64>(upKilobytesPerSecond, 0) * 1000);
    downloadPace()->setRate(std::max<qint64>(downKilobytesPerSecond, 0) * 1000);
}

} // namespace quillbox
