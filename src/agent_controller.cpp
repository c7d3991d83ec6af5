#include "agent_controller.h"

#include "core/timed_pause.h"
#include "engine/take_back.h"
#include "files/ignore_rules.h"
#include "files/sandbox.h"
#include "platform/background_hold.h"
#include "platform/device_identity.h"
#include "platform/lost_pairing.h"
#include "platform/proxy_choice.h"
#include "platform/server_address.h"
#include "platform/service_requests.h"
#include "server/api.h"
#include "settings/keys.h"
#include "settings/named_mutex.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

namespace quillbox {

namespace {

// The settings key of the start-at-sign-in choice: absent while on, false once turned off.
// How long a background program just started gets to take its mutex before it is started again.
constexpr std::chrono::milliseconds restartGrace{10000};

// The status while the background program was quit from its tray menu.
AgentStatus heldStatus(const AgentStatus& previous) {
    AgentStatus held{AgentState::stopped,
                     QStringLiteral("Pellomar was quit from its tray menu. Resume starts it again.")};
    held.commandsRun = previous.commandsRun;
    held.indexed = previous.indexed;
    return held;
}

// Clears the pairing without anyone awaiting it; the task owns its copy of the store.
QCoro::Task<void> clearDetached(ConfigStore store) {
    try {
        co_await store.clear();
    } catch (const std::exception& error) {
        qWarning("Could not clear the pairing: %s", error.what());
    }
}

// Resumes once a timed pause is over, without anyone awaiting it.
QCoro::Task<void> resumeDetached(QPointer<AgentController> controller) {
    try {
        if (controller) {
            co_await controller->start();
        }
    } catch (const std::exception& error) {
        qWarning("Could not resume after the pause: %s", error.what());
    }
}

} // namespace

AgentController::AgentController(ConfigStore store, ControllerOptions options, QObject* parent)
    : QObject(parent), store_(std::move(store)), options_(std::move(options)),
      transferBoard_(options_.runnerOptions.transfers ? options_.runnerOptions.transfers
                                                      : TransferBoard::create()) {
    if (!options_.clock) {
        options_.clock = systemClock();
    }
    QPointer<AgentController> self(this);
    transferBoard_->setOnChange([self] {
        if (self && !self->background_) {
            emit self->transfersChanged();
        }
    });
}

AgentController::~AgentController() {
    // A running engine is left to end by itself; its reports no longer reach this controller.
    runnerLive_.reset();
}

void AgentController::_notify() {
    emit changed();
}

QCoro::Task<void> AgentController::init() {
    // This program's own requests (a pairing, an engine run here) take the way the settings choose.
    auto followingProxy = followProxyChoice(store_.settings(), store_.secretStore());
    co_await std::move(followingProxy);
    std::exception_ptr loadFailure;
    try {
        config_ = store_.load();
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
    if (background_) {
        try {
            const Json stored = store_.settings().read();
            startsAtLogin_ = findSetting(stored, keys::startAtLogin).value_or(true);
        } catch (const std::exception&) {
            // An unreadable settings file: the load above tells why.
        }
    }
    if (!config_ && !loadFailure) {
        status_ = _lostPairingStatus();
    }
    if (!loadFailure) {
        _readPreviousRoots();
    }
    loading_ = false;
    _notify();
    if (background_) {
        // Followed from now on, paired or not: another program may pair, pause or unpair.
        _startPolling();
    }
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
        if (!options_.initEndsQuit && BackgroundHold::isSet()) {
            co_await pollService(); // shows it quit
            co_return;
        }
        co_await _startBackground();
        co_return;
    }
    if (!config_->roots.isEmpty() && (!config_->paused || pauseIsOver(*config_, options_.clock->now()))) {
        co_await start();
    } else if (config_->paused) {
        _setStatus(AgentStatus::paused());
        _followPauseEnd();
    }
}

QCoro::Task<void> AgentController::start() {
    if (!config_) {
        co_return;
    }
    if (config_->paused) {
        config_ = store_.update([](AgentConfig& stored) {
            stored.paused = false;
            stored.pausedUntil.reset();
        });
        if (!config_) {
            _notify(); // unpaired meanwhile by another program
            co_return;
        }
    }
    if (background_) {
        BackgroundHold::clear();
        held_ = false;
        co_await _ensureServiceRunning();
        co_await pollService();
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
    RunnerOptions running = options_.runnerOptions;
    running.shares = config.shares;
    running.transfers = transferBoard_;
    runner_ = AgentRunner::create(std::move(api), std::move(onStatus), config.roots, std::move(running));
    // Runs on by itself; the runner keeps itself alive until its work has ended.
    runner_->run();
}

void AgentController::_onStatus(const AgentStatus& status) {
    if (status.state == AgentState::unpaired) {
        if (config_) {
            try {
                LostPairing::remember(store_.settings(), config_->roots);
                previousRoots_ = LostPairing::roots(store_.settings());
            } catch (const std::exception& error) {
                qWarning("Could not keep the shared folders of the lost pairing: %s", error.what());
            }
        }
        clearDetached(store_);
    }
    _setStatus(status);
}

QCoro::Task<void> AgentController::stop(std::optional<QDateTime> until) {
    if (config_ && (!config_->paused || config_->pausedUntil != until)) {
        config_ = store_.update([until](AgentConfig& stored) {
            stored.paused = true;
            stored.pausedUntil = until;
        });
    }
    if (background_) {
        co_await pollService();
        co_return;
    }
    co_await _stopLocal();
    _setStatus(AgentStatus::paused());
    _followPauseEnd();
}

void AgentController::_followPauseEnd() {
    if (!config_ || !config_->paused || !config_->pausedUntil) {
        if (pauseEndTimer_) {
            pauseEndTimer_->stop();
        }
        return;
    }
    if (!pauseEndTimer_) {
        pauseEndTimer_ = new QTimer(this);
        pauseEndTimer_->setInterval(options_.pauseCheckInterval);
        connect(pauseEndTimer_, &QTimer::timeout, this, [this] { _checkPauseEnd(); });
    }
    if (!pauseEndTimer_->isActive()) {
        pauseEndTimer_->start();
    }
}

void AgentController::_checkPauseEnd() {
    if (!config_ || !config_->paused || !config_->pausedUntil) {
        pauseEndTimer_->stop();
        return;
    }
    if (pauseIsOver(*config_, options_.clock->now())) {
        pauseEndTimer_->stop();
        resumeDetached(this);
    }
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
        store_.writeToken(result.token);
        AgentConfig config;
        config.serverUrl = api->baseUrl();
        config.deviceId = result.deviceId;
        config.deviceName = result.deviceName.value_or(trimmedName);
        config.workspaceName = result.workspaceName;
        config_ = config;
        store_.save(config);
        if (status_.state == AgentState::unpaired) {
            status_ = AgentStatus::idle(); // why the old pairing ended is no longer the news
        }
        _readPreviousRoots();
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

QCoro::Task<void> AgentController::_takeBack(QStringList removed, QStringList remaining, QString what) {
    takeBackProblem_.clear();
    if (!config_ || removed.isEmpty()) {
        co_return;
    }
    const QString serverUrl = config_->serverUrl;
    auto reading = store_.readToken();
    const std::optional<QString> token = co_await std::move(reading);
    if (!token) {
        co_return; // no token: the server would refuse to hear it
    }
    auto telling = takeBackFolders(serverUrl, *token, removed, remaining);
    const QString problem = co_await std::move(telling);
    if (!problem.isEmpty()) {
        takeBackProblem_ =
            QStringLiteral("The server could not be told that %1 no longer shared: %2").arg(what, problem);
        qWarning("%s", qUtf8Printable(takeBackProblem_));
    }
}

QCoro::Task<void> AgentController::unpair() {
    co_await _stopLocal();
    if (config_) {
        // Before the token goes: afterwards the server would not hear it.
        auto takingBack = _takeBack(config_->roots, {}, QStringLiteral("this device's folders are"));
        co_await std::move(takingBack);
    }
    co_await store_.clear();
    try {
        LostPairing::forget(store_.settings()); // unpaired on purpose: nothing to offer again
    } catch (const std::exception& error) {
        qWarning("Could not forget the folders of an earlier pairing: %s", error.what());
    }
    previousRoots_.clear();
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
            QStringList others = roots;
            others.removeAll(root);
            if (const ShareReview review = quillbox::reviewShare(root, currentShareContext(others));
                !review.refusal.isEmpty()) {
                throw SandboxViolation(review.refusal);
            }
        }
    }
    auto changing = _changeRoots([roots](QStringList& stored) {
        const bool changed = stored != roots;
        stored = roots;
        return changed;
    });
    co_await std::move(changing);
}

ShareReview AgentController::reviewShare(const QString& root) const {
    QStringList shared = config_ ? config_->roots : QStringList();
    shared.removeAll(root); // the same folder again is no nesting: addRoot says it is shared
    try {
        checkShareable(root);
    } catch (const SandboxViolation& refused) {
        return ShareReview{.refusal = refused.message()};
    }
    return quillbox::reviewShare(root, currentShareContext(shared));
}

QCoro::Task<bool> AgentController::addRoot(QString root, ShareOptions options) {
    checkShareable(root);
    if (const ShareReview review = reviewShare(root); !review.refusal.isEmpty()) {
        throw SandboxViolation(review.refusal);
    }
    auto changing = _changeRoots(
        [root](QStringList& stored) {
            if (stored.contains(root)) {
                return false;
            }
            stored.append(root);
            return true;
        },
        options.isDefault() ? SharesByRoot() : SharesByRoot{{root, options}});
    co_return co_await std::move(changing);
}

QCoro::Task<bool> AgentController::removeRoot(QString root) {
    auto changing = _changeRoots([root](QStringList& stored) { return stored.removeAll(root) > 0; });
    const bool removed = co_await std::move(changing);
    if (removed && config_) {
        auto takingBack = _takeBack({root}, config_->roots, root + QStringLiteral(" is"));
        co_await std::move(takingBack);
    }
    co_return removed;
}

QCoro::Task<bool> AgentController::_changeRoots(std::function<bool(QStringList&)> change,
                                                SharesByRoot added) {
    if (!config_) {
        co_return false;
    }
    // The change is made to the roots as stored right now, under the settings lock: another
    // program's change made since this one last read them is kept.
    bool changed = false;
    config_ = store_.update([&](AgentConfig& stored) {
        changed = change(stored.roots);
        if (changed) {
            stored.shares.insert(added); // the options of folders the change added
        }
    });
    _notify();
    if (!config_ || !changed) {
        co_return false;
    }
    auto starting = start();
    co_await std::move(starting);
    co_return true;
}

QCoro::Task<bool> AgentController::addExclusion(QString root, QString pattern) {
    if (const QString problem = IgnoreRules::patternProblem(pattern); !problem.isEmpty()) {
        throw Error(problem);
    }
    auto changing = _changeShare(root, [pattern](ShareOptions& options) {
        if (options.excluded.contains(pattern)) {
            return false;
        }
        options.excluded.append(pattern);
        return true;
    });
    co_return co_await std::move(changing);
}

QCoro::Task<bool> AgentController::removeExclusion(QString root, QString pattern) {
    auto changing = _changeShare(
        root, [pattern](ShareOptions& options) { return options.excluded.removeAll(pattern) > 0; });
    co_return co_await std::move(changing);
}

QCoro::Task<bool> AgentController::setReadOnly(QString root, bool readOnly) {
    auto changing = _changeShare(root, [readOnly](ShareOptions& options) {
        const bool changed = options.readOnly != readOnly;
        options.readOnly = readOnly;
        return changed;
    });
    co_return co_await std::move(changing);
}

QCoro::Task<bool> AgentController::_changeShare(QString root, std::function<bool(ShareOptions&)> change) {
    if (!config_) {
        co_return false;
    }
    bool shared = false;
    bool changed = false;
    config_ = store_.update([&](AgentConfig& stored) {
        shared = stored.roots.contains(root);
        if (!shared) {
            return;
        }
        ShareOptions options = stored.shareOf(root);
        changed = change(options);
        if (options.isDefault()) {
            stored.shares.remove(root);
        } else {
            stored.shares.insert(root, std::move(options));
        }
    });
    _notify();
    if (!config_) {
        co_return false;
    }
    if (!shared) {
        throw Error(QStringLiteral("Not shared: ") + root);
    }
    if (!changed) {
        co_return false;
    }
    // The background program follows the settings by itself; an engine in this program is made
    // again over the new options. A paused agent stays paused.
    if (!background_ && !config_->paused) {
        auto starting = start();
        co_await std::move(starting);
    }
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

QCoro::Task<void> AgentController::restorePreviousRoots(bool share) {
    const QStringList previous = previousRoots_;
    LostPairing::forget(store_.settings());
    previousRoots_.clear();
    if (share && config_ && !previous.isEmpty()) {
        // A folder of a system file system is never shared again; the others still are.
        QStringList shareable;
        for (const QString& root : previous) {
            try {
                checkShareable(root);
                QStringList others = config_->roots + shareable;
                others.removeAll(root);
                if (const ShareReview review = quillbox::reviewShare(root, currentShareContext(others));
                    !review.refusal.isEmpty()) {
                    throw SandboxViolation(review.refusal);
                }
                shareable.append(root);
            } catch (const SandboxViolation& refused) {
                qWarning("%s", refused.what());
            }
        }
        // Added to the folders as stored now: one shared meanwhile by another program stays.
        auto changing = _changeRoots([shareable](QStringList& stored) {
            const qsizetype before = stored.size();
            for (const QString& root : shareable) {
                if (!stored.contains(root)) {
                    stored.append(root);
                }
            }
            return stored.size() != before;
        });
        co_await std::move(changing);
    } else {
        _notify();
    }
}

QCoro::Task<void> AgentController::setStartAtLogin(bool on) {
    if (!background_ || on == startsAtLogin_) {
        co_return;
    }
    Json changes = Json::object();
    setSetting(changes, keys::startAtLogin, on ? std::nullopt : std::optional(false));
    store_.settings().update(changes);
    startsAtLogin_ = on;
    _notify();
    if (!config_) {
        co_return; // registered with the next pairing
    }
    if (on) {
        co_await background_->install();
    } else {
        co_await background_->uninstall();
    }
}

void AgentController::_readPreviousRoots() {
    try {
        previousRoots_ = LostPairing::roots(store_.settings());
    } catch (const std::exception&) {
        // Unreadable settings: nothing to offer.
        previousRoots_.clear();
    }
}

void AgentController::_setServiceTransfers(QList<TransferRecord> transfers) {
    if (transfers != serviceTransfers_) {
        serviceTransfers_ = std::move(transfers);
        emit transfersChanged();
    }
}

QList<TransferRecord> AgentController::transfers() const {
    return background_ ? serviceTransfers_ : transferBoard_->records();
}

QCoro::Task<bool> AgentController::cancelTransfer(QString transferId) {
    if (!background_) {
        co_return transferBoard_->cancel(transferId);
    }
    constexpr std::chrono::milliseconds answerWait{2000};
    const bool cancelled = co_await ServiceRequests::cancelTransfer(transferId, answerWait);
    co_await pollService(); // shows it cancelled once the background program wrote so
    co_return cancelled;
}

void AgentController::dispose() {
    if (pollTimer_) {
        pollTimer_->stop();
        delete pollTimer_;
        pollTimer_ = nullptr;
    }
    delete settingsWatch_;
    settingsWatch_ = nullptr;
    delete settleTimer_;
    settleTimer_ = nullptr;
    delete pauseEndTimer_;
    pauseEndTimer_ = nullptr;
    disconnect(this, &AgentController::changed, nullptr, nullptr);
}

QCoro::Task<void> AgentController::_startBackground() {
    // A pairing, or a window opened on a paired device: the user means Pellomar to run.
    BackgroundHold::clear();
    held_ = false;
    co_await _install();
    co_await _ensureServiceRunning();
    _startPolling();
    co_await pollService();
}

QCoro::Task<void> AgentController::_install() {
    if (!startsAtLogin_) {
        co_return;
    }
    try {
        co_await background_->install();
    } catch (const std::exception& error) {
        qWarning("Could not register the background program: %s", error.what());
    }
}

void AgentController::_startPolling() {
    if (!pollTimer_) {
        pollTimer_ = new QTimer(this);
        pollTimer_->setInterval(options_.pollInterval);
        connect(pollTimer_, &QTimer::timeout, this, [this] { pollService(); });
        pollTimer_->start();
    }
    _watchSettings();
}

void AgentController::_watchSettings() {
    if (!settleTimer_) {
        settleTimer_ = new QTimer(this);
        settleTimer_->setSingleShot(true);
        settleTimer_->setInterval(options_.settingsSettle);
        connect(settleTimer_, &QTimer::timeout, this, [this] { pollService(); });
        settingsWatch_ = new QFileSystemWatcher(this);
        // Not restarted by further events: a stream of them must not hold the read back.
        const auto settle = [this] {
            if (!settleTimer_->isActive()) {
                settleTimer_->start();
            }
        };
        connect(settingsWatch_, &QFileSystemWatcher::fileChanged, this, settle);
        connect(settingsWatch_, &QFileSystemWatcher::directoryChanged, this, settle);
    }
    // The settings file is replaced by a rename, which ends its watch: it is watched again at
    // every poll. The folder is watched only until the file exists (it also holds the status
    // file, which changes all the time).
    const SettingsFiles& settings = store_.settings();
    const QStringList files = settingsWatch_->files();
    const QStringList folders = settingsWatch_->directories();
    const bool fileThere = QFileInfo::exists(settings.prefsFile());
    if (fileThere && !files.contains(settings.prefsFile())) {
        settingsWatch_->addPath(settings.prefsFile());
    }
    if (fileThere && folders.contains(settings.dir())) {
        settingsWatch_->removePath(settings.dir());
    } else if (!fileThere && !folders.contains(settings.dir()) && QFileInfo(settings.dir()).isDir()) {
        settingsWatch_->addPath(settings.dir());
    }
}

AgentStatus AgentController::_lostPairingStatus() const {
    // Settings that were damaged and set aside: pairing again is the way back.
    try {
        if (const std::optional<QString> damaged = store_.settings().damagedNotice()) {
            return AgentStatus{AgentState::unpaired, damaged};
        }
    } catch (const std::exception&) {
        // Unreadable now: what else is known is said below.
    }
    if (!background_) {
        return AgentStatus::idle();
    }
    // The background program's last word, when the server ended the pairing: it says why.
    if (const std::optional<ServiceSnapshot> snapshot = background_->readStatus()) {
        const AgentStatus& last = snapshot->status;
        if (last.state == AgentState::unpaired && last.message && !last.message->isEmpty()) {
            return AgentStatus{AgentState::unpaired, last.message};
        }
    }
    return AgentStatus::idle();
}

QCoro::Task<void> AgentController::_ensureServiceRunning() {
    lastStartAttempt_ = options_.clock->now();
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

QCoro::Task<void> AgentController::pollService() {
    if (!background_ || polling_) {
        co_return;
    }
    polling_ = true;
    try {
        co_await pollServiceSteps();
        pollProblem_.clear();
    } catch (const std::exception& error) {
        const QString problem = QString::fromUtf8(error.what());
        if (problem != pollProblem_) {
            qWarning("Polling the background program failed: %s", error.what());
            pollProblem_ = problem;
        }
    }
    polling_ = false;
}

QCoro::Task<void> AgentController::pollServiceSteps() {
    _watchSettings();
    std::optional<AgentConfig> loaded = store_.load();
    const QStringList previous = previousRoots_;
    _readPreviousRoots();
    if (!loaded) {
        if (config_) {
            // The pairing was removed from the settings: on purpose (no reason given), or by the
            // background program because the server ended it (its status says why).
            config_.reset();
            status_ = _lostPairingStatus();
            newDrives_.clear();
            _notify();
        } else if (previousRoots_ != previous) {
            _notify();
        }
        co_return;
    }
    const bool pairedElsewhere = !config_;
    config_ = std::move(loaded);
    if (pairedElsewhere) {
        // Another program paired this device: it registered and started the background program,
        // which shows in the status from now on.
        if (status_.state == AgentState::unpaired) {
            status_ = AgentStatus::idle();
        }
        _notify();
    }
    held_ = false;
    if (NamedMutex::exists()) {
        if (std::optional<ServiceSnapshot> snapshot = background_->readStatus()) {
            status_ = std::move(snapshot->status);
            newDrives_ = std::move(snapshot->newDrives);
            indexSentAt_ = snapshot->indexSentAt;
            _setServiceTransfers(std::move(snapshot->transfers));
        }
        _notify();
        co_return;
    }
    newDrives_.clear();
    _setServiceTransfers({});
    held_ = BackgroundHold::isSet();
    if (held_) {
        // Quit from the tray: not started again until the user asks.
        status_ = heldStatus(status_);
        _notify();
        co_return;
    }
    AgentStatus starting{AgentState::starting, QStringLiteral("Starting Pellomar in the background…")};
    starting.commandsRun = status_.commandsRun;
    starting.indexed = status_.indexed;
    status_ = std::move(starting);
    _notify();
    // Polling every second must not launch one program per tick.
    if (lastStartAttempt_.msecsTo(options_.clock->now()) > restartGrace.count()) {
        co_await _ensureServiceRunning();
    }
}

} // namespace quillbox
