#include "service/agent_service.h"

#include "core/timed_pause.h"
#include "files/sandbox.h"
#include "platform/lost_pairing.h"
#include "platform/server_address.h"
#include "server/api.h"
#include "service/new_drives.h"
#include "service/service_log.h"
#include "settings/atomic_file.h"
#include "settings/config_store.h"
#include "settings/keys.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <functional>

namespace quillbox {

namespace {

// Runs an engine to its end and then calls `ended`. Holds the runner, so an engine that was
// replaced or stopped finishes its last requests on its own.
QCoro::Task<void> followRun(std::shared_ptr<AgentRunner> runner, std::function<void()> ended) {
    try {
        auto running = runner->run();
        co_await std::move(running);
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("The engine ended with an error: ") + describeFailure(failure));
    }
    runner.reset();
    ended();
}

// Whether the engine's new status tells of index data the server accepted: the scan's count moved
// on (it counts only what was sent), or a scan or a change report finished.
bool reachedServer(const AgentStatus& before, const AgentStatus& after) {
    if (after.state != AgentState::online) {
        return false;
    }
    if (after.indexed != before.indexed && after.indexed > 0) {
        return true;
    }
    const QString activity = after.lastActivity.value_or(QString());
    return activity != before.lastActivity.value_or(QString()) &&
           (activity.startsWith(QLatin1String("Scan finished: ")) ||
            activity.startsWith(QLatin1String("Updated ")));
}

// Whether the new status differs from the old one in the count of indexed items alone.
bool onlyCountMoved(const AgentStatus& before, const AgentStatus& after) {
    AgentStatus same = after;
    same.indexed = before.indexed;
    return same == before && after.indexed != before.indexed;
}

// A scan's count moves on with every batch the server takes; the status file (replaced and
// flushed to the disk on each write) follows it at most this often. Every other change is written
// at once.
constexpr Milliseconds countWriteInterval{250};

// A digest of a file's content, to tell whether it changed; empty when it cannot be read.
QByteArray digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return hash.addData(&file) ? hash.result() : QByteArray();
}

QString plural(qsizetype count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

AgentService::AgentService(SettingsFiles settings, AgentServiceOptions options, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), options_(std::move(options)) {
    if (!options_.secretStore) {
        options_.secretStore = std::make_shared<KeychainSecretStore>();
    }
    transfers_ =
        options_.runnerOptions.transfers ? options_.runnerOptions.transfers : TransferBoard::create();
    // The transfers' progress reaches the status file as a count's does: at most a few times a second.
    QPointer<AgentService> self(this);
    transfers_->setOnChange([self] {
        if (self && !self->statusWriteTimer_.isActive()) {
            self->statusWriteTimer_.start();
        }
    });
    if (!options_.findNewDrives) {
        options_.findNewDrives = &currentNewDrives;
    }
    if (!options_.clock) {
        options_.clock = systemClock();
    }
    watcher_ = new QFileSystemWatcher(this);
    // Files are replaced by a rename, which ends the watch of the old file: every change is read
    // after a short settle, and the watch is made again on the new file.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &AgentService::_settle);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &AgentService::_settle);
    settleTimer_.setSingleShot(true);
    connect(&settleTimer_, &QTimer::timeout, this, &AgentService::_reload);
    settingsTimer_.setInterval(options_.settingsCheckInterval);
    connect(&settingsTimer_, &QTimer::timeout, this, &AgentService::_reload);
    driveTimer_.setInterval(options_.driveCheckInterval);
    connect(&driveTimer_, &QTimer::timeout, this, &AgentService::_checkDrives);
    statusWriteTimer_.setSingleShot(true);
    statusWriteTimer_.setInterval(countWriteInterval);
    connect(&statusWriteTimer_, &QTimer::timeout, this, &AgentService::_writeStatusFile);
    graceTimer_.setSingleShot(true);
    graceTimer_.setInterval(options_.endGrace);
    connect(&graceTimer_, &QTimer::timeout, this, [this] {
        logLine(QStringLiteral("The engine did not let go in time; ending anyway"));
        activeRuns_ = 0;
        _finishWhenIdle();
    });
}

AgentService::~AgentService() {
    if (runner_) {
        ++generation_;
        runner_->stop();
    }
}

void AgentService::start() {
    if (started_) {
        return;
    }
    started_ = true;
    _reload();
    if (ending_) {
        return;
    }
    settingsTimer_.start();
    driveTimer_.start();
}

void AgentService::shutdown(const QString& reason) {
    std::optional<AgentStatus> last;
    if (runner_) {
        // What the engine's own stop reports: activity, counters and missing roots carried over.
        last = AgentStatus{AgentState::stopped, std::nullopt,    status_.lastActivity,
                           status_.commandsRun, status_.indexed, status_.missingRoots};
    }
    _end(0, reason, std::move(last));
}

void AgentService::_settle() {
    const bool onlyPrefs =
        digestOf(settings_.keyFile()) == keySeen_ && digestOf(settings_.prefsFile()) != prefsSeen_;
    const Milliseconds wait = onlyPrefs ? options_.settingsFileSettle : options_.settingsSettle;
    // Never put off by further events, only brought forward: a steady stream of them (the status
    // file's own rewrites) must not hold the read back.
    if (settleTimer_.isActive() && settleTimer_.remainingTimeAsDuration() <= wait) {
        return;
    }
    settleTimer_.start(wait);
}

void AgentService::_reload() {
    if (ending_) {
        return;
    }
    _watchSettings();
    prefsSeen_ = digestOf(settings_.prefsFile());
    keySeen_ = digestOf(settings_.keyFile());

    std::optional<AgentConfig> config;
    std::optional<QString> damaged;
    QStringList known;
    try {
        config = settings_.loadConfig();
        damaged = config ? std::nullopt : settings_.damagedNotice();
        known = settings_.knownVolumes().value_or(QStringList());
    } catch (const std::exception& failure) {
        // Unreadable or of the wrong form: keep doing what the last good read asked for.
        const QString problem = describeFailure(failure);
        if (problem != settingsProblem_) {
            logLine(QStringLiteral("Could not read the settings: ") + problem);
            settingsProblem_ = problem;
        }
        return;
    }
    settingsProblem_.clear();
    // A pause with an end is over once the wall clock reaches it, however long the computer slept
    // or the program was away meanwhile; the settings check finds it within its interval.
    if (config && pauseIsOver(*config, options_.clock->now())) {
        try {
            Json changes = Json::object();
            setSetting(changes, keys::paused, std::nullopt);
            setSetting(changes, keys::pausedUntil, std::nullopt);
            settings_.update(changes);
            prefsSeen_ = digestOf(settings_.prefsFile());
            logLine(QStringLiteral("The pause is over; resuming"));
            config->paused = false;
            config->pausedUntil.reset();
        } catch (const std::exception& failure) {
            logLine(QStringLiteral("Could not end the pause: ") + describeFailure(failure));
        }
    }
    // Before any engine starts, so that its first request takes the way the settings ask for.
    _followProxy();
    if (config != config_) {
        config_ = config;
        Q_EMIT configChanged();
    }
    const std::optional<QString> token = config ? settings_.readToken() : std::nullopt;
    const EnginePlan plan = planFor(config, token);

    switch (actionFor(running_, plan)) {
    case EngineAction::end:
        if (damaged) {
            _end(0, *damaged, AgentStatus{AgentState::unpaired, damaged});
            return;
        }
        _end(0,
             config ? QStringLiteral("there is no device token") : QStringLiteral("the device is not paired"),
             AgentStatus::unpaired());
        return;
    case EngineAction::stop:
        _stopEngine();
        break;
    case EngineAction::restart:
        _stopEngine();
        _startEngine(*plan.inputs);
        break;
    case EngineAction::start:
        if (plan.inputs != failedInputs_) {
            _startEngine(*plan.inputs);
        }
        break;
    case EngineAction::keep:
        break;
    }
    if (plan.mode == EnginePlan::Mode::paused) {
        _publish(AgentStatus::paused());
    } else if (plan.mode == EnginePlan::Mode::idle) {
        _publish(AgentStatus::idle());
    }
    if (plan.mode != EnginePlan::Mode::run) {
        failedInputs_.reset();
    }

    if (config->roots != roots_ || known != knownSerials_ || !drivesChecked_) {
        roots_ = config->roots;
        knownSerials_ = known;
        _checkDrives();
    }
}

void AgentService::_watchSettings() {
    QStringList add;
    const QStringList watchedFiles = watcher_->files();
    const QStringList watchedFolders = watcher_->directories();
    if (QFileInfo(settings_.dir()).isDir() && !watchedFolders.contains(settings_.dir())) {
        add.append(settings_.dir());
    }
    for (const QString& file : {settings_.prefsFile(), settings_.keyFile()}) {
        if (QFileInfo::exists(file) && !watchedFiles.contains(file)) {
            add.append(file);
        }
    }
    if (!add.isEmpty()) {
        watcher_->addPaths(add);
    }
}

void AgentService::_checkDrives() {
    if (ending_) {
        return;
    }
    drivesChecked_ = true;
    QList<NewDrive> drives = options_.findNewDrives(knownSerials_, roots_);
    if (drives != drives_) {
        for (const NewDrive& drive : drives) {
            if (!drives_.contains(drive)) {
                logLine(QStringLiteral("New drive to offer: %1 at %2").arg(drive.name, drive.root));
            }
        }
        drives_ = std::move(drives);
        _writeStatusFile();
        Q_EMIT newDrivesChanged(drives_);
    }
}

void AgentService::_startEngine(const EngineInputs& inputs) {
    const quint64 generation = ++generation_;
    const QPointer<AgentService> self(this);
    auto onStatus = [self, generation](const AgentStatus& status) {
        if (self) {
            self->_onEngineStatus(generation, status);
        }
    };
    RunnerOptions runnerOptions = options_.runnerOptions;
    runnerOptions.transfers = transfers_;
    _rememberRootVolumes(inputs.roots);
    runnerOptions.rootVolumes = rootVolumes_;
    runnerOptions.onRootVolume = [self, generation](const QString& root, const VolumeIdentity& identity) {
        if (self && generation == self->generation_) {
            self->rootVolumes_.insert(root, identity);
            self->_writeRootVolumes();
        }
    };
    runnerOptions.onIndexSent = [self, generation, next = runnerOptions.onIndexSent] {
        if (self) {
            self->_onIndexSent(generation);
        }
        if (next) {
            next();
        }
    };
    try {
        auto api = std::make_shared<AgentApi>(serverFor(inputs.serverUrl), inputs.token);
        runnerOptions.shares = inputs.shares;
        runner_ =
            AgentRunner::create(std::move(api), std::move(onStatus), inputs.roots, std::move(runnerOptions));
    } catch (const std::exception& failure) {
        // Tried again only once the settings change.
        const QString problem = describeFailure(failure);
        logLine(QStringLiteral("Could not start the engine: ") + problem);
        failedInputs_ = inputs;
        AgentStatus status = AgentStatus::idle();
        status.message = problem;
        _publish(status);
        return;
    }
    running_ = inputs;
    failedInputs_.reset();
    ++activeRuns_;
    logLine(QStringLiteral("Engine started, sharing ") + plural(inputs.roots.size(), "folder", "folders"));
    followRun(runner_, [self] {
        if (self) {
            self->_engineEnded();
        }
    });
}

void AgentService::_stopEngine() {
    if (!runner_) {
        return;
    }
    // What the stopped engine still reports (its stop, the end of commands under way) is no
    // longer the program's status.
    ++generation_;
    const std::shared_ptr<AgentRunner> runner = std::move(runner_);
    runner_.reset();
    running_.reset();
    runner->stop();
    logLine(QStringLiteral("Engine stopped"));
}

void AgentService::_engineEnded() {
    if (activeRuns_ > 0) {
        --activeRuns_;
    }
    _finishWhenIdle();
}

void AgentService::_onEngineStatus(quint64 generation, const AgentStatus& status) {
    if (generation != generation_ || ending_) {
        return;
    }
    _publish(status);
    if (status.state == AgentState::unpaired) {
        // Not from inside the engine's own report: the engine finishes publishing first.
        QTimer::singleShot(0, this, &AgentService::_onEngineUnpaired);
    }
}

void AgentService::_rememberRootVolumes(const QStringList& roots) {
    QHash<QString, VolumeIdentity> stored;
    try {
        const Json settings = settings_.read();
        if (const std::optional<Json> found = readSetting(settings, keys::rootVolumes)) {
            stored = RootVolumes::fromJson(*found);
        }
    } catch (const std::exception& failure) {
        // Recorded again as the roots are seen.
        logLine(QStringLiteral("Could not read the shared folders' drives: ") + describeFailure(failure));
    }
    // Only the folders shared now, in the engine's form of them: one shared again later is
    // recorded again then.
    rootVolumes_.clear();
    const QStringList shared = Sandbox(roots).roots();
    for (const QString& root : shared) {
        if (const auto identity = stored.constFind(root); identity != stored.cend()) {
            rootVolumes_.insert(root, *identity);
        }
    }
    if (rootVolumes_.size() != stored.size()) {
        _writeRootVolumes();
    }
}

void AgentService::_writeRootVolumes() {
    try {
        Json changes = Json::object();
        setSetting(changes, keys::rootVolumes, RootVolumes::toJson(rootVolumes_));
        settings_.update(changes);
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("Could not record the shared folders' drives: ") + describeFailure(failure));
    }
}

void AgentService::_onIndexSent(quint64 generation) {
    if (generation != generation_ || ending_) {
        return;
    }
    indexSentAt_ = options_.clock->now();
    // Written with the next change, or soon: a scan sends its batches in quick succession.
    if (!statusWriteTimer_.isActive()) {
        statusWriteTimer_.start();
    }
}

void AgentService::_onEngineUnpaired() {
    if (ending_) {
        return;
    }
    clearing_ = true; // holds the end back until the pairing is gone
    try {
        // Offered again once the device is paired anew.
        LostPairing::remember(settings_, roots_);
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("Could not keep the shared folders: ") + describeFailure(failure));
    }
    _end(0, QStringLiteral("the server refused the device token; the pairing is removed"), std::nullopt);
    _forgetPairing();
}

QCoro::Task<void> AgentService::_forgetPairing() {
    // Held by the service for as long as the program runs: finished waits for clearing_.
    ConfigStore store(options_.secretStore, settings_);
    try {
        auto clearing = store.clear();
        co_await std::move(clearing);
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("Could not remove the pairing: ") + describeFailure(failure));
        exitCode_ = 1;
    }
    clearing_ = false;
    _finishWhenIdle();
}

bool AgentService::cancelTransfer(const QString& transferId) {
    return transfers_->cancel(transferId);
}

void AgentService::_publish(const AgentStatus& status) {
    if (status == status_ && !written_.isEmpty()) {
        return;
    }
    if (reachedServer(status_, status)) {
        indexSentAt_ = options_.clock->now();
    }
    const bool countOnly = onlyCountMoved(status_, status) && !written_.isEmpty();
    status_ = status;
    if (!countOnly) {
        _writeStatusFile();
    } else if (!statusWriteTimer_.isActive()) {
        statusWriteTimer_.start();
    }
    Q_EMIT statusChanged(status_);
}

void AgentService::_writeStatusFile() {
    statusWriteTimer_.stop(); // what it waited to write goes now
    const Json snapshot = ServiceSnapshot{status_, drives_, indexSentAt_, transfers_->records()}.toJson();
    const QByteArray bytes = QByteArray::fromStdString(snapshot.dump());
    if (bytes == written_) {
        return;
    }
    // Never the one to make the settings folder: without it there is no pairing to report on.
    if (!QFileInfo(settings_.dir()).isDir()) {
        return;
    }
    try {
        writeFileAtomic(settings_.statusFile(), bytes);
        written_ = bytes;
        writeProblem_.clear();
    } catch (const std::exception& failure) {
        const QString problem = describeFailure(failure);
        if (problem != writeProblem_) {
            logLine(QStringLiteral("Could not write the status file: ") + problem);
            writeProblem_ = problem;
        }
    }
}

void AgentService::_end(int exitCode, const QString& reason, std::optional<AgentStatus> lastStatus) {
    if (ending_) {
        return;
    }
    logLine(QStringLiteral("Ending: ") + reason);
    _stopEngine();
    if (lastStatus) {
        _publish(*lastStatus);
    }
    ending_ = true;
    exitCode_ = exitCode;
    if (statusWriteTimer_.isActive()) {
        _writeStatusFile();
    }
    settleTimer_.stop();
    settingsTimer_.stop();
    driveTimer_.stop();
    watcher_->disconnect(this);
    graceTimer_.start();
    _finishWhenIdle();
}

void AgentService::_finishWhenIdle() {
    if (!ending_ || finishedSent_ || activeRuns_ > 0 || clearing_) {
        return;
    }
    finishedSent_ = true;
    graceTimer_.stop();
    // Queued: a caller on the way out of start() or of an engine's report returns first.
    QTimer::singleShot(0, this, [this] { Q_EMIT finished(exitCode_); });
}

} // namespace quillbox
