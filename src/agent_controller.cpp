#include "agent_controller.h"

#include "core/api.h"
#include "core/named_mutex.h"
#include "core/sandbox.h"
#include "platform/device_identity.h"
#include "platform/server_address.h"

#include <QDebug>

namespace quillbox {

namespace {

// Clears the pairing without anyone awaiting it; the task owns its copy of the store.
QCoro::Task<void> clearDetached(ConfigStore store) {
    try {
        co_await store.clear();
    } catch (const std::exception& error) {
        qWarning("Could not clear the pairing: %s", error.what());
    }
}

} // namespace

AgentController::AgentController(ConfigStore store, ControllerOptions options, QObject* parent)
    : QObject(parent), store_(std::move(store)), options_(std::move(options)) {}

AgentController::~AgentController() {
    // A running engine is left to end by itself; its reports no longer reach this controller.
    runnerLive_.reset();
}

void AgentController::_notify() {
    emit changed();
}

QCoro::Task<void> AgentController::init() {
    std::exception_ptr loadFailure;
    try {
        config_ = co_await store_.load();
    } catch (...) {
        loadFailure = std::current_exception();
    }
    defaultServerUrl_ = quillbox::defaultServerUrl();
    if (BackgroundSupervisor::available(options_.programFolder)) {
        auto autostart =
            options_.autostart ? options_.autostart : std::shared_ptr<Autostart>(platformAutostart());
        background_ = std::make_unique<BackgroundSupervisor>(
            store_.settings(), BackgroundSupervisor::serviceExe(options_.programFolder),
            std::move(autostart));
    }
    loading_ = false;
    _notify();
    if (loadFailure) {
        // An unreadable settings file: the front end leaves its loading state and offers pairing
        // (whose save then names the fault); the caller hears of it too.
        std::rethrow_exception(loadFailure);
    }
    if (!config_) {
        co_return;
    }
    if (background_) {
        // Carries a token that only the secret store holds over into the token file, where the
        // background program reads it.
        co_await store_.readToken();
        co_await _startBackground();
        co_return;
    }
    if (!config_->roots.isEmpty() && !config_->paused) {
        co_await start();
    } else if (config_->paused) {
        _setStatus(AgentStatus::paused());
    }
}

QCoro::Task<void> AgentController::start() {
    if (!config_) {
        co_return;
    }
    if (config_->paused) {
        auto saving = store_.update([](AgentConfig& stored) { stored.paused = false; });
        config_ = co_await std::move(saving);
        if (!config_) {
            _notify(); // unpaired meanwhile by another program
            co_return;
        }
    }
    if (background_) {
        co_await _ensureServiceRunning();
        co_await _pollService();
        co_return;
    }
    co_await _stopLocal();
    if (!config_ || config_->roots.isEmpty()) {
        co_return;
    }
    const std::optional<QString> token = co_await store_.readToken();
    if (!config_) {
        co_return; // unpaired while the token was read
    }
    if (!token) {
        _setStatus(AgentStatus::unpaired());
        co_return;
    }
    _startRunner(*config_, *token);
}

void AgentController::_startRunner(const AgentConfig& config, const QString& token) {
    auto api = std::make_shared<AgentApi>(serverFor(config.serverUrl), token);
    runnerLive_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> live = runnerLive_;
    auto onStatus = [this, live](const AgentStatus& status) {
        if (const auto current = live.lock()) {
            _onStatus(status);
        }
    };
    runner_ = AgentRunner::create(std::move(api), std::move(onStatus), config.roots, options_.runnerOptions);
    // Runs on by itself; the runner keeps itself alive until its work has ended.
    runner_->run();
}

void AgentController::_onStatus(const AgentStatus& status) {
    if (status.state == AgentState::unpaired) {
        clearDetached(store_);
    }
    _setStatus(status);
}

QCoro::Task<void> AgentController::stop() {
    if (config_ && !config_->paused) {
        auto saving = store_.update([](AgentConfig& stored) { stored.paused = true; });
        config_ = co_await std::move(saving);
    }
    if (background_) {
        co_await _pollService();
        co_return;
    }
    co_await _stopLocal();
    _setStatus(AgentStatus::paused());
}

QCoro::Task<void> AgentController::_stopLocal() {
    if (runner_) {
        // The engine's own last report ("stopped") is not shown: the idle status follows.
        runnerLive_.reset();
        std::shared_ptr<AgentRunner> runner = std::move(runner_);
        runner_.reset();
        runner->stop();
    }
    if (status_.state != AgentState::unpaired) {
        _setStatus(AgentStatus::idle());
    }
    co_return;
}

void AgentController::_setStatus(AgentStatus status) {
    status_ = std::move(status);
    if (status_.state == AgentState::unpaired) {
        config_.reset();
    }
    _notify();
}

QCoro::Task<void> AgentController::pair(QString code, QString deviceName, QString serverUrl) {
    auto api = std::make_shared<AgentApi>(serverUrl);
    std::exception_ptr failure;
    try {
        const QString trimmedCode = code.trimmed();
        const QString trimmedName = deviceName.trimmed();
        const std::optional<QString> key = co_await hardwareKey();
        auto pairing = api->pair(trimmedCode, key, trimmedName);
        const PairResult result = co_await std::move(pairing);
        auto writing = store_.writeToken(result.token);
        co_await std::move(writing);
        AgentConfig config;
        config.serverUrl = api->baseUrl();
        config.deviceId = result.deviceId;
        config.deviceName = result.deviceName.value_or(trimmedName);
        config.workspaceName = result.workspaceName;
        config_ = config;
        auto saving = store_.save(config);
        co_await std::move(saving);
        _notify();
        if (background_) {
            co_await _startBackground();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    api->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AgentController::pairFromDashboard(QString code) {
    const QString serverUrl = config_ ? config_->serverUrl : defaultServerUrl_;
    const QString name = co_await defaultDeviceName();
    auto pairing = pair(code, name, serverUrl);
    co_await std::move(pairing);
}

QCoro::Task<void> AgentController::unpair() {
    co_await _stopLocal();
    co_await store_.clear();
    if (background_) {
        try {
            co_await background_->uninstall();
        } catch (const std::exception& error) {
            qWarning("Could not remove the background program's registration: %s", error.what());
        }
    }
    config_.reset();
    newDrives_.clear();
    status_ = AgentStatus::idle();
    _notify();
}

QCoro::Task<void> AgentController::setRoots(QStringList roots) {
    roots.removeDuplicates();
    for (const QString& root : roots) {
        if (!config_ || !config_->roots.contains(root)) {
            checkShareable(root); // a kernel file system (/proc, /sys) is never shared
        }
    }
    auto changing = _changeRoots([roots](QStringList& stored) {
        const bool changed = stored != roots;
        stored = roots;
        return changed;
    });
    co_await std::move(changing);
}

QCoro::Task<bool> AgentController::addRoot(QString root) {
    checkShareable(root);
    auto changing = _changeRoots([root](QStringList& stored) {
        if (stored.contains(root)) {
            return false;
        }
        stored.append(root);
        return true;
    });
    co_return co_await std::move(changing);
}

QCoro::Task<bool> AgentController::removeRoot(QString root) {
    auto changing = _changeRoots([root](QStringList& stored) { return stored.removeAll(root) > 0; });
    co_return co_await std::move(changing);
}

QCoro::Task<bool> AgentController::_changeRoots(std::function<bool(QStringList&)> change) {
    if (!config_) {
        co_return false;
    }
    // The change is made to the roots as stored right now, under the settings lock: another
    // program's change made since this one last read them is kept.
    bool changed = false;
    auto updating = store_.update([&](AgentConfig& stored) { changed = change(stored.roots); });
    config_ = co_await std::move(updating);
    _notify();
    if (!config_ || !changed) {
        co_return false;
    }
    auto starting = start();
    co_await std::move(starting);
    co_return true;
}

QCoro::Task<void> AgentController::decideNewDrive(NewDrive drive, bool share) {
    store_.settings().addKnownVolumes({drive.serial});
    newDrives_.removeIf([&](const NewDrive& offered) { return offered.serial == drive.serial; });
    if (share && config_) {
        auto adding = addRoot(drive.root);
        co_await std::move(adding);
    } else {
        _notify();
    }
}

QCoro::Task<bool> AgentController::ensureStorageAccess() {
    co_return true;
}

void AgentController::dispose() {
    if (pollTimer_) {
        pollTimer_->stop();
        delete pollTimer_;
        pollTimer_ = nullptr;
    }
    disconnect(this, &AgentController::changed, nullptr, nullptr);
}

QCoro::Task<void> AgentController::_startBackground() {
    try {
        co_await background_->install();
    } catch (const std::exception& error) {
        qWarning("Could not register the background program: %s", error.what());
    }
    co_await _ensureServiceRunning();
    if (!pollTimer_) {
        pollTimer_ = new QTimer(this);
        pollTimer_->setInterval(options_.pollInterval);
        connect(pollTimer_, &QTimer::timeout, this, [this] { _pollService(); });
        pollTimer_->start();
    }
    co_await _pollService();
}

QCoro::Task<void> AgentController::_ensureServiceRunning() {
    lastStartAttempt_ = options_.now();
    QString failure;
    try {
        co_await background_->ensureRunning();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isNull()) {
        AgentStatus offline{AgentState::offline};
        offline.message = QStringLiteral("Couldn't start Pellomar in the background: ") + failure;
        _setStatus(std::move(offline));
    }
}

QCoro::Task<void> AgentController::_pollService() {
    if (!background_ || !config_ || polling_) {
        co_return;
    }
    polling_ = true;
    try {
        co_await _pollServiceSteps();
    } catch (const std::exception& error) {
        qWarning("Polling the background program failed: %s", error.what());
    }
    polling_ = false;
}

QCoro::Task<void> AgentController::_pollServiceSteps() {
    std::optional<AgentConfig> loaded = co_await store_.load();
    if (!loaded) {
        config_.reset();
        status_ = AgentStatus::idle();
        newDrives_.clear();
        _notify();
        co_return;
    }
    config_ = std::move(loaded);
    if (NamedMutex::exists()) {
        if (std::optional<ServiceSnapshot> snapshot = background_->readStatus()) {
            status_ = std::move(snapshot->status);
            newDrives_ = std::move(snapshot->newDrives);
        }
        _notify();
        co_return;
    }
    AgentStatus starting{AgentState::starting, QStringLiteral("Starting Pellomar in the background…")};
    starting.commandsRun = status_.commandsRun;
    starting.indexed = status_.indexed;
    status_ = std::move(starting);
    newDrives_.clear();
    _notify();
    if (lastStartAttempt_.msecsTo(options_.now()) > 10000) {
        co_await _ensureServiceRunning();
    }
}

} // namespace quillbox
