#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace quillbox {

// Whether transfers may run now: a text for users while they must wait, nothing when they may.
class NetworkPolicy {
public:
    virtual ~NetworkPolicy() = default;
    virtual QCoro::Task<std::optional<QString>> blockReason() = 0;
};

// Never holds a transfer back: the engine's default and the desktop's policy.
class AlwaysAllowed final : public NetworkPolicy {
public:
    QCoro::Task<std::optional<QString>> blockReason() override { co_return std::nullopt; }
};

} // namespace quillbox
