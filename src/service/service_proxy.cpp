// How the background program follows the proxy choice and the transfer caps in the settings:
// every connection made after a change takes the new way, every piece of a transfer the new cap,
// without a restart.
#include "platform/proxy_choice.h"
#include "server/pacing.h"
#include "server/proxy_route.h"
#include "service/agent_service.h"
#include "service/service_log.h"
#include "settings/network_settings.h"

#include <QPointer>

namespace quillbox {

void AgentService::_followProxy() {
    try {
        // The caps hold from the next piece of a transfer under way.
        const TransferCaps caps = readTransferCaps(settings_);
        if (uploadPace()->rate() != caps.upKBps * 1000 || downloadPace()->rate() != caps.downKBps * 1000) {
            setTransferCaps(caps.upKBps, caps.downKBps);
            logLine(QStringLiteral("Transfer caps: up %1 kB/s, down %2 kB/s (0: none)")
                        .arg(caps.upKBps)
                        .arg(caps.downKBps));
        }
    } catch (const std::exception&) {
        // Reported with the proxy's settings below when they are unreadable too; else kept as they were.
    }
    ProxySettings wanted;
    try {
        wanted = readProxySettings(settings_);
    } catch (const std::exception& failure) {
        // Unusable: the way taken so far stays.
        const QString problem = describeFailure(failure);
        if (problem != proxyProblem_) {
            logLine(QStringLiteral("Could not read the proxy settings: ") + problem);
            proxyProblem_ = problem;
        }
        return;
    }
    proxyProblem_.clear();
    if (proxyFollowed_ == wanted) {
        return;
    }
    proxyFollowed_ = wanted;
    if (wanted.mode == ProxySettings::Mode::manual && !wanted.user.isEmpty()) {
        _followProxyWithPassword(wanted);
        return;
    }
    setProcessProxy(wanted);
    logLine(QStringLiteral("Connecting through ") + proxyChoiceText(wanted));
}

QCoro::Task<void> AgentService::_followProxyWithPassword(ProxySettings wanted) {
    const QPointer<AgentService> self(this);
    ProxySettings found;
    try {
        auto loading = loadProxyChoice(settings_, options_.secretStore);
        found = co_await std::move(loading);
    } catch (const std::exception&) {
        co_return; // the settings changed meanwhile; their next read says what holds
    }
    ProxySettings named = found;
    named.password.clear();
    if (!self || self->proxyFollowed_ != wanted || named != wanted) {
        co_return; // another choice came since
    }
    setProcessProxy(found);
    logLine(QStringLiteral("Connecting through ") + proxyChoiceText(found) +
            (found.password.isEmpty() ? QStringLiteral(" (no password in the secret store)") : QString()));
}

} // namespace quillbox
