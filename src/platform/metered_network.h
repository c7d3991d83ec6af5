#pragma once

#include "settings/settings_files.h"
#include "transfer/network_policy.h"

#include <memory>
#include <optional>

namespace quillbox {

// Whether the connection the device uses now is metered (a phone's hotspot, a capped plan).
class MeteredSource {
public:
    virtual ~MeteredSource() = default;
    // Absent when the platform cannot tell.
    virtual std::optional<bool> isMetered() = 0;
};

// Qt's network information: NetworkManager's metered flag on Linux. The backend is loaded by the
// feature on first use; without one nothing is known. Lives on the thread that asks (the
// engine's, which is the program's main thread).
class QtMeteredSource final : public MeteredSource {
public:
    std::optional<bool> isMetered() override;
};

// The platform's source (platform/<platform>/metered_source.cpp): Qt's on Linux; on Windows the
// Network List Manager's connection cost, asked directly, as Qt's backend there reads the cost
// through C++/WinRT, which a mingw build of Qt has not.
std::shared_ptr<MeteredSource> systemMeteredSource();

// Holds transfers back while the connection is metered, unless the user allowed it in the
// settings; a connection of unknown kind counts as not metered. The choice is read at each ask,
// so a change holds from the next transfer on, without a new engine.
class MeteredNetworkPolicy final : public NetworkPolicy {
public:
    MeteredNetworkPolicy(SettingsFiles settings, std::shared_ptr<MeteredSource> source);
    QCoro::Task<std::optional<QString>> blockReason() override;

    static QString waitingText() { return QStringLiteral("Waiting for a connection that is not metered"); }

private:
    SettingsFiles settings_;
    std::shared_ptr<MeteredSource> source_;
};

} // namespace quillbox
