#include "phone/android_service.h"

#include "core/qobject_ptr.h"
#include "platform/server_address.h"

#include <QTimer>
#include <stdexcept>

namespace quillbox {

namespace {

// Work started without awaiting it. Each takes what it touches by value, so it does not depend on
// the handler once started, and swallows failures: nobody is left to hear of them.

QCoro::Task<void> stopQuietly(std::shared_ptr<ServiceHost> host) {
    if (!host) {
        co_return;
    }
    try {
        auto stopping = host->stopService();
        co_await std::move(stopping);
    } catch (...) {
    }
}

QCoro::Task<void> updateQuietly(std::shared_ptr<ServiceHost> host, QString title, QString text) {
    if (!host) {
        co_return;
    }
    try {
        auto updating = host->updateNotification(std::move(title), std::move(text));
        co_await std::move(updating);
    } catch (...) {
        // The service is no longer running.
    }
}

QCoro::Task<void> clearQuietly(std::shared_ptr<ConfigStore> store) {
    if (!store) {
        co_return;
    }
    try {
        auto clearing = store->clear();
        co_await std::move(clearing);
    } catch (...) {
        // The token was refused anyway; the window side clears what is left when it next starts.
    }
}

} // namespace

// DesktopServiceHost

void DesktopServiceHost::setTaskHandler(std::shared_ptr<TaskHandler> handler) {
    handler_ = std::move(handler);
}

void DesktopServiceHost::sendDataToWindow(const Json& data) {
    if (windowListening_) {
        sent_.push_back(data);
    }
}

QCoro::Task<void> DesktopServiceHost::updateNotification(QString title, QString text) {
    if (running_) {
        notifications_.push_back({std::move(title), std::move(text)});
    }
    co_return;
}

QCoro::Task<void> DesktopServiceHost::stopService() {
    running_ = false;
    ++stopRequests_;
    co_return;
}

// Phone engine

RunnerOptions phoneRunnerOptions(std::shared_ptr<NetworkPolicy> network, std::function<void(bool)> onBusy) {
    RunnerOptions options;
    options.network = std::move(network);
    options.pollWaitSeconds = 50;
    options.heartbeatInterval = Milliseconds(600000);
    options.rootCheckInterval = Milliseconds(60000);
    options.onBusy = std::move(onBusy);
    return options;
}

ServiceNotification serviceNotification(const AgentStatus& status, qsizetype rootCount) {
    ServiceNotification notification;
    notification.title = status.state == AgentState::online
                             ? QStringLiteral("Pellomar is connected")
                             : QStringLiteral("Pellomar: ") + stateName(status.state);
    if (status.lastActivity) {
        notification.text = *status.lastActivity;
    } else if (status.message) {
        notification.text = *status.message;
    } else {
        notification.text = QStringLiteral("Sharing %1 folder(s)").arg(rootCount);
    }
    return notification;
}

// AgentTaskHandler

std::shared_ptr<AgentTaskHandler> AgentTaskHandler::create(std::weak_ptr<ServiceHost> host,
                                                           std::shared_ptr<PellomarNative> native,
                                                           AgentTaskHandlerOptions options) {
    return std::shared_ptr<AgentTaskHandler>(
        new AgentTaskHandler(std::move(host), std::move(native), std::move(options)));
}

AgentTaskHandler::AgentTaskHandler(std::weak_ptr<ServiceHost> host, std::shared_ptr<PellomarNative> native,
                                   AgentTaskHandlerOptions options)
    : host_(std::move(host)), native_(std::move(native)), options_(std::move(options)) {
    if (!native_) {
        throw std::invalid_argument("AgentTaskHandler needs the native plug-in");
    }
    if (!options_.configStore) {
        options_.configStore = [] { return std::make_shared<ConfigStore>(); };
    }
    if (!options_.connectivity) {
        options_.connectivity = [] { return std::make_shared<QtConnectivity>(); };
    }
    if (!options_.makeRunner) {
        options_.makeRunner = &AgentRunner::create;
    }
    if (!options_.clock) {
        options_.clock = systemClock();
    }
}

AgentTaskHandler::~AgentTaskHandler() {
    // Gone without onDestroy: the engine must not run on without a service around it.
    if (runner_) {
        runner_->stop();
    }
    if (renewal_) {
        renewal_.reset();
        native_->releaseWakeLock();
    }
}

QCoro::Task<void> AgentTaskHandler::onStart() {
    const auto self = shared_from_this();
    if (started_ || destroyed_) {
        co_return;
    }
    started_ = true;
    std::exception_ptr failure;
    try {
        auto starting = _start();
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || destroyed_) {
        co_return;
    }
    // The settings could not be read, or the engine not be built: a service that runs nothing
    // does not stay, and the window side learns why.
    AgentStatus status = AgentStatus::idle();
    status.message = describeFailure(failure);
    _send(status);
    auto stopping = stopQuietly(host_.lock());
    co_await std::move(stopping);
}

QCoro::Task<void> AgentTaskHandler::_start() {
    store_ = options_.configStore();
    const std::optional<AgentConfig> config = store_->load();
    auto reading = store_->readToken();
    const std::optional<QString> token = co_await std::move(reading);
    if (destroyed_) {
        co_return; // stopped while reading
    }

    if (!config || !token) {
        _send(AgentStatus::unpaired());
        auto stopping = stopQuietly(host_.lock());
        co_await std::move(stopping);
        co_return;
    }
    if (config->paused || config->roots.isEmpty()) {
        auto stopping = stopQuietly(host_.lock());
        co_await std::move(stopping);
        co_return;
    }

    rootCount_ = config->roots.size();
    auto api = std::make_shared<AgentApi>(serverFor(config->serverUrl), *token);
    auto network = std::make_shared<PhoneNetworkPolicy>(config->allowMobileData, options_.connectivity());
    const std::weak_ptr<AgentTaskHandler> weak = weak_from_this();
    RunnerOptions runnerOptions = phoneRunnerOptions(std::move(network), [weak](bool busy) {
        if (const auto handler = weak.lock()) {
            handler->_onBusy(busy);
        }
    });
    auto onStatus = [weak](const AgentStatus& status) {
        if (const auto handler = weak.lock()) {
            handler->onRunnerStatus(status);
        }
    };
    runner_ =
        options_.makeRunner(std::move(api), std::move(onStatus), config->roots, std::move(runnerOptions));
    if (!runner_) {
        throw std::logic_error("The runner factory gave no runner");
    }
    // Not awaited: the run keeps its runner alive until it has stopped.
    runner_->run();
}

void AgentTaskHandler::onReceiveData(const Json& data) {
    if (runner_ && data.is_string() && data.get_ref<const std::string&>() == "status") {
        _send(runner_->latestStatus());
    }
}

void AgentTaskHandler::onDestroy() {
    if (destroyed_) {
        return;
    }
    if (runner_) {
        runner_->stop();
    }
    _onBusy(false);
    destroyed_ = true;
}

void AgentTaskHandler::_send(const AgentStatus& status) {
    if (const auto host = host_.lock()) {
        host->sendDataToWindow(status.toJson());
    }
}

void AgentTaskHandler::onRunnerStatus(const AgentStatus& status) {
    if (destroyed_) {
        return;
    }
    _send(status);
    ServiceNotification notification = serviceNotification(status, rootCount_);
    updateQuietly(host_.lock(), std::move(notification.title), std::move(notification.text));
    if (status.state == AgentState::unpaired) {
        clearQuietly(store_);
        stopQuietly(host_.lock());
    }
}

void AgentTaskHandler::_onBusy(bool busy) {
    if (destroyed_) {
        return;
    }
    if (!busy) {
        // Released once: the engine's stop and the service's end may both say it is idle.
        if (renewal_) {
            renewal_.reset();
            native_->releaseWakeLock();
        }
        return;
    }
    renewal_.reset();
    native_->acquireWakeLock(wakeLockTimeoutMs);
    renewal_ = options_.clock->startRepeating(
        wakeLockRenewal, [native = native_] { native->acquireWakeLock(wakeLockTimeoutMs); });
}

void agentServiceCallback(const std::shared_ptr<ServiceHost>& host, std::shared_ptr<PellomarNative> native,
                          AgentTaskHandlerOptions options) {
    host->setTaskHandler(AgentTaskHandler::create(host, std::move(native), std::move(options)));
}

} // namespace quillbox
