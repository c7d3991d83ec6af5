#pragma once

#include "core/clock.h"
#include "core/proxy_settings.h"
#include "engine/runner.h"
#include "platform/background_supervisor.h"
#include "service/engine_plan.h"
#include "settings/secret_store.h"
#include "settings/settings_files.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace quillbox {

struct AgentServiceOptions {
    // Where a refused token is deleted from besides the token file; default the system's store.
    std::shared_ptr<SecretStore> secretStore;
    // The settings are followed through a file watch; this slower re-read is the safety net.
    Milliseconds settingsCheckInterval{2000};
    // How long a burst of file events is gathered before the settings are read.
    Milliseconds settingsSettle{100};
    // The same when only the settings file has changed since the last read: it is replaced whole by
    // a rename, so what is read is one complete change, and a folder just shared is scanned at
    // once (the events of one rename arrive together). A change of the token file waits the whole
    // settle, since a pairing writes the token and then the settings.
    Milliseconds settingsFileSettle{0};
    // How often the mounted drives are looked at.
    Milliseconds driveCheckInterval{3000};
    // Once the program is to end, how long the stopped engine may take to let go of its requests.
    Milliseconds endGrace{5000};
    // The wall clock, for the end of a timed pause and the time an index report reached the
    // server; systemClock() when none is given.
    std::shared_ptr<Clock> clock;
    // The drives to offer for sharing, given the known serials and the roots; default
    // currentNewDrives.
    std::function<QList<NewDrive>(const QStringList& knownSerials, const QStringList& roots)> findNewDrives;
    // The options of every engine it starts.
    RunnerOptions runnerOptions;
};

// The background program's work: follows the shared settings by itself and runs the engine over
// them (none while unpaired, paused or sharing nothing), publishes the engine's status and the
// drives that may be shared in the status file, and ends when the pairing is gone.
//
// Settings changes are seen through a watch on the settings folder and its files, and by a
// periodic re-read. The engine is made anew only when what it runs over changes (EngineInputs).
class AgentService : public QObject {
    Q_OBJECT
public:
    explicit AgentService(SettingsFiles settings, AgentServiceOptions options = {},
                          QObject* parent = nullptr);
    ~AgentService() override;
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    // Reads the settings and follows them from now on. Ends at once (finished) when the device is
    // not paired.
    void start();
    // Stops the engine and ends (finished with 0) once it has let go, at the latest after the
    // grace period. Later calls do nothing.
    void shutdown(const QString& reason);

    const AgentStatus& status() const { return status_; }
    const QList<NewDrive>& newDrives() const { return drives_; }
    // The pairing and sharing as last read from the settings; absent before the first good read.
    const std::optional<AgentConfig>& config() const { return config_; }
    // When an index report last reached the server (a scan's batch, a change report).
    const std::optional<QDateTime>& indexSentAt() const { return indexSentAt_; }
    // Where the status file is written; the settings it follows.
    const SettingsFiles& settings() const { return settings_; }
    // The engines' transfers, kept across their restarts; the status file carries them.
    const std::shared_ptr<TransferBoard>& transfers() const { return transfers_; }
    // Cancels a running transfer of the engine (see TransferBoard::cancel).
    bool cancelTransfer(const QString& transferId);

Q_SIGNALS:
    void statusChanged(const AgentStatus& status);
    void newDrivesChanged(const QList<NewDrive>& drives);
    void configChanged();
    // The program's work is over; the exit code to end with.
    void finished(int exitCode);

private:
    // Told by the task that follows an engine's run when that run has completed.
    void _engineEnded();
    void _reload();
    // Starts the settle after a file event, the shorter one when the settings file alone changed.
    void _settle();
    void _watchSettings();
    void _checkDrives();
    void _startEngine(const EngineInputs& inputs);
    void _stopEngine();
    void _onEngineStatus(quint64 generation, const AgentStatus& status);
    void _onEngineUnpaired();
    void _onIndexSent(quint64 generation);
    // The recorded file systems of these roots (those of roots no longer shared are dropped from
    // the settings), for the engine that starts.
    void _rememberRootVolumes(const QStringList& roots);
    void _writeRootVolumes();
    void _publish(const AgentStatus& status);
    void _writeStatusFile();
    // Stops everything, writes the last status (when given) and finishes once nothing is left.
    void _end(int exitCode, const QString& reason, std::optional<AgentStatus> lastStatus);
    void _finishWhenIdle();
    QCoro::Task<void> _forgetPairing();
    // Makes the settings' proxy choice this process's when it changed (service_proxy.cpp).
    void _followProxy();
    QCoro::Task<void> _followProxyWithPassword(ProxySettings wanted);

    SettingsFiles settings_;
    AgentServiceOptions options_;

    QFileSystemWatcher* watcher_ = nullptr;
    QTimer settleTimer_;
    QTimer settingsTimer_;
    QTimer driveTimer_;
    QTimer graceTimer_;
    QTimer statusWriteTimer_; // a count's progress waits on this to reach the status file

    std::shared_ptr<AgentRunner> runner_;
    std::shared_ptr<TransferBoard> transfers_;
    std::optional<EngineInputs> running_;
    std::optional<EngineInputs> failedInputs_; // an engine that could not be made over these
    quint64 generation_ = 0;                   // statuses of older engines are not ours any more
    int activeRuns_ = 0;                       // engines whose run has not completed yet

    AgentStatus status_ = AgentStatus::initial();
    std::optional<AgentConfig> config_;
    std::optional<QDateTime> indexSentAt_;
    QList<NewDrive> drives_;
    QStringList roots_;
    QStringList knownSerials_;
    QHash<QString, VolumeIdentity> rootVolumes_; // the file systems the shared roots were found on
    QByteArray written_;                         // the status file's content as last written
    // Digests of the settings file and of the token file as of the last read (empty: absent).
    QByteArray prefsSeen_;
    QByteArray keySeen_;
    // The failures last logged, so that one that persists is logged once.
    QString settingsProblem_;
    QString writeProblem_;
    QString proxyProblem_;
    std::optional<ProxySettings> proxyFollowed_; // without its password

    bool drivesChecked_ = false;
    bool started_ = false;
    bool ending_ = false;
    bool clearing_ = false;
    bool finishedSent_ = false;
    int exitCode_ = 0;
};

} // namespace quillbox
