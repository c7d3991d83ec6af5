#pragma once

// Phone mode: the engine inside the platform's foreground service. The service runs in an
// execution context of its own and shares nothing with the window side in memory; the handler
// below reads the configuration and token from the store, runs a runner tuned for a phone, keeps
// the service's notification current, sends every status to the window side as JSON and holds a
// wake lock while the engine is busy.

#include "core/agent_model.h"
#include "core/clock.h"
#include "engine/runner.h"
#include "phone/pellomar_native.h"
#include "phone/phone_network_policy.h"
#include "settings/config_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillbox {

// What the foreground-service facility calls on the service's handler, on the service's own event
// loop. Calls other than start, data and destroy do nothing unless a handler wants them.
class TaskHandler {
public:
    virtual ~TaskHandler() = default;
    virtual QCoro::Task<void> onStart() = 0;
    // Data the window side sent.
    virtual void onReceiveData(const Json& data) = 0;
    virtual void onDestroy() = 0;

    virtual void onRepeatEvent() {}
    virtual void onNotificationButtonPressed(const QString& /*id*/) {}
    virtual void onNotificationPressed() {}
    virtual void onNotificationDismissed() {}
};

// The title and text of the service's ongoing notification.
struct ServiceNotification {
    QString title;
    QString text;
    bool operator==(const ServiceNotification&) const = default;
};

// What the foreground-service facility offers the service's own context.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    // Makes the handler the one the facility calls.
    virtual void setTaskHandler(std::shared_ptr<TaskHandler> handler) = 0;
    // Sends data to the window side; dropped without error when no window side listens.
    virtual void sendDataToWindow(const Json& data) = 0;
    // Replaces the ongoing notification's title and text; ignored while the service is not running.
    virtual QCoro::Task<void> updateNotification(QString title, QString text) = 0;
    virtual QCoro::Task<void> stopService() = 0;
};

// The host on a desktop, where there is no foreground service: records what it is asked to do
// and does nothing else.
class DesktopServiceHost final : public ServiceHost {
public:
    void setTaskHandler(std::shared_ptr<TaskHandler> handler) override;
    void sendDataToWindow(const Json& data) override;
    QCoro::Task<void> updateNotification(QString title, QString text) override;
    QCoro::Task<void> stopService() override;

    const std::shared_ptr<TaskHandler>& taskHandler() const { return handler_; }
    // Data sent while a window side listened.
    const std::vector<Json>& sentData() const { return sent_; }
    void clearSentData() { sent_.clear(); }
    // Updates made while the service was running, in order.
    const std::vector<ServiceNotification>& notifications() const { return notifications_; }
    int stopRequests() const { return stopRequests_; }
    bool isRunning() const { return running_; }
    void setWindowListening(bool listening) { windowListening_ = listening; }

private:
    std::shared_ptr<TaskHandler> handler_;
    std::vector<Json> sent_;
    std::vector<ServiceNotification> notifications_;
    int stopRequests_ = 0;
    bool running_ = true;
    bool windowListening_ = true;
};

inline constexpr std::int64_t wakeLockTimeoutMs = 600000;
inline constexpr Milliseconds wakeLockRenewal{300000};

// The runner options of phone mode: a long poll of 50 s, a heartbeat every 10 minutes, a root
// check every minute, transfers under the phone's network policy and the busy handler.
RunnerOptions phoneRunnerOptions(std::shared_ptr<NetworkPolicy> network, std::function<void(bool)> onBusy);

struct AgentTaskHandlerOptions {
    using RunnerFactory = std::function<std::shared_ptr<AgentRunner>(
        std::shared_ptr<AgentApi> api, AgentRunner::StatusCallback onStatus, QStringList roots,
        RunnerOptions options)>;

    // Each start makes a new store; the default reads the shared settings folder and the system's
    // secret store.
    std::function<std::shared_ptr<ConfigStore>()> configStore;
    // The connectivity monitor behind the phone network policy; default QtConnectivity.
    std::function<std::shared_ptr<Connectivity>()> connectivity;
    // Default AgentRunner::create.
    RunnerFactory makeRunner;
    // Runs the wake-lock renewal timer; default systemClock().
    std::shared_ptr<Clock> clock;
};

// The foreground service's handler in phone mode. Always held by a shared_ptr (create()): the
// runner's callbacks reach it through a weak reference, so a runner finishing its last work after
// the handler is gone calls into nothing.
class AgentTaskHandler final : public TaskHandler, public std::enable_shared_from_this<AgentTaskHandler> {
public:
    static std::shared_ptr<AgentTaskHandler> create(std::weak_ptr<ServiceHost> host,
                                                    std::shared_ptr<PellomarNative> native,
                                                    AgentTaskHandlerOptions options = {});
    ~AgentTaskHandler() override;
    AgentTaskHandler(const AgentTaskHandler&) = delete;
    AgentTaskHandler& operator=(const AgentTaskHandler&) = delete;

    // Reads the configuration and token and runs the engine, or stops the service when there is
    // nothing to run: without configuration or token after sending the unpaired status, when
    // paused or sharing no folder without a status.
    QCoro::Task<void> onStart() override;
    // The text "status" asks for the engine's latest status; anything else is ignored.
    void onReceiveData(const Json& data) override;
    // Stops the engine and releases the wake lock. Later calls from the engine are ignored.
    void onDestroy() override;

    const std::shared_ptr<AgentRunner>& runner() const { return runner_; }

    // The runner's status callback: the status to the window side, the notification, and on
    // `unpaired` the store cleared and the service stopped.
    void onRunnerStatus(const AgentStatus& status);

private:
    // The runner's busy handler: holds the wake lock (renewed every 5 minutes) while busy.
    void _onBusy(bool busy);
    AgentTaskHandler(std::weak_ptr<ServiceHost> host, std::shared_ptr<PellomarNative> native,
                     AgentTaskHandlerOptions options);

    QCoro::Task<void> _start();
    void _send(const AgentStatus& status);

    std::weak_ptr<ServiceHost> host_;
    std::shared_ptr<PellomarNative> native_;
    AgentTaskHandlerOptions options_;
    std::shared_ptr<ConfigStore> store_;
    std::shared_ptr<AgentRunner> runner_;
    std::unique_ptr<RepeatingTimer> renewal_;
    qsizetype rootCount_ = 0;
    bool started_ = false;
    bool destroyed_ = false;
};

// The foreground service's entry point, called by the facility in the service's own context when
// the service starts: installs a new handler on the host. The handler reaches the host only
// through a weak reference, so the host may own it.
void agentServiceCallback(const std::shared_ptr<ServiceHost>& host, std::shared_ptr<PellomarNative> native,
                          AgentTaskHandlerOptions options = {});

// The notification of the service for a status: "Pellomar is connected" while online, else
// "Pellomar: " and the state's name; the text is the activity, else the message, else
// "Sharing N folder(s)" for the number of shared folders.
ServiceNotification serviceNotification(const AgentStatus& status, qsizetype rootCount);

} // namespace quillbox
