#pragma once

#include "transfer/network_policy.h"

#include <QList>
#include <memory>

namespace quillbox {

enum class ConnectionKind { wifi, ethernet, mobile, other };

// What the platform says about the device's connections right now.
class Connectivity {
public:
    virtual ~Connectivity() = default;
    virtual QCoro::Task<QList<ConnectionKind>> currentKinds() = 0;
};

// Connectivity from Qt's network information (the transport medium of the default route). When
// the platform offers no such information the list is empty.
class QtConnectivity final : public Connectivity {
public:
    QCoro::Task<QList<ConnectionKind>> currentKinds() override;
};

// Holds transfers back while only mobile data is available, unless the user allowed it.
class PhoneNetworkPolicy final : public NetworkPolicy {
public:
    PhoneNetworkPolicy(bool allowMobileData, std::shared_ptr<Connectivity> connectivity);
    QCoro::Task<std::optional<QString>> blockReason() override;

private:
    bool allowMobileData_;
    std::shared_ptr<Connectivity> connectivity_;
};

} // namespace quillbox
