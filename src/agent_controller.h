#pragma once

#include "core/agent_model.h"
#include "core/clock.h"
#include "core/timing.h"
#include "core/transfer_board.h"
#include "engine/runner.h"
#include "platform/background_supervisor.h"
#include "settings/config_store.h"
#include "share_review.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillbox {

class AgentApi;

// What the controller is built over; the defaults are the real program's.
struct ControllerOptions {
    // The folder where the background program is looked for; it decides the mode.
    QString programFolder = BackgroundSupervisor::programFolder();
    // The background program's registration; the platform's own by default.
    std::shared_ptr<Autostart> autostart;
    // The engine's options in the window program (tests shorten its intervals).
    RunnerOptions runnerOptions;
    // How often the background program's status is read.
    std::chrono::milliseconds pollInterval{1000};
    // The wall clock, for the pace of start attempts; systemClock() when none is given.
    std::shared_ptr<Clock> clock;
    // How long a burst of changes to the settings files is gathered before they are read.
    std::chrono::milliseconds settingsSettle{100};
    // In-process mode: how often a pause with an end looks at the wall clock. The wall clock,
    // not the timer, decides, so a suspend in between does not move the end.
    std::chrono::milliseconds pauseCheckInterval{15000};
    // Whether init() starts a background program that was quit from its tray menu. Opening the
    // window is a start; a command-line call leaves it quit unless its command starts it (resume,
    // pair, a change of the shared folders).
    bool initEndsQuit = true;
};

// The one controller of a front end (the window program, the command-line program): loads the
// pairing, pairs and unpairs, changes the shared folders, pauses and resumes, and keeps the latest
// status. In background mode (the background program stands beside this program) it only writes
// the settings, starts the background program and reads its status file once a second; it follows
// the settings file (a watch on it, and the once-a-second read), so that a pairing, a pause or a
// folder changed by another program (the command line, the tray) shows at once. In in-process mode
// it runs the engine itself. The mode is fixed by init().
//
// When the server ends the pairing, the status keeps saying why (the unpaired status with its
// message stays while there is no pairing), and the folders that were shared are kept to be
// offered again after the next pairing (previousRoots).
//
// Observers connect to changed(), emitted synchronously after every change of the observable
// fields. Everything runs on the thread that owns the controller.
class AgentController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool paired READ paired NOTIFY changed)
    Q_PROPERTY(bool runsInBackground READ runsInBackground NOTIFY changed)
    Q_PROPERTY(QString defaultServerUrl READ defaultServerUrl NOTIFY changed)
    Q_PROPERTY(bool startsAtLogin READ startsAtLogin NOTIFY changed)

public:
    explicit AgentController(ConfigStore store = ConfigStore(), ControllerOptions options = {},
                             QObject* parent = nullptr);
    ~AgentController() override;

    const std::optional<AgentConfig>& config() const { return config_; }
    const AgentStatus& status() const { return status_; }
    const QList<NewDrive>& newDrives() const { return newDrives_; }
    bool loading() const { return loading_; }
    bool paired() const { return config_.has_value(); }
    const QString& defaultServerUrl() const { return defaultServerUrl_; }
    bool runsInBackground() const { return background_ != nullptr; }
    ConfigStore& store() { return store_; }
    const ConfigStore& store() const { return store_; }
    // The folders shared before the server ended the last pairing; empty when there are none.
    const QStringList& previousRoots() const { return previousRoots_; }
    // Background mode: whether the background program is registered to start at sign-in (the
    // user's choice, on unless turned off).
    bool startsAtLogin() const { return startsAtLogin_; }
    // Background mode: the background program was quit from its tray menu and is not started
    // again until the user asks (Resume, a new window, a pairing).
    bool held() const { return held_; }
    // Background mode: when an index report last reached the server, as the background program
    // last told.
    const std::optional<QDateTime>& indexSentAt() const { return indexSentAt_; }

    QCoro::Task<void> init();
    // Resume: clears the paused flag and runs the engine (or makes sure the background program runs).
    QCoro::Task<void> start();
    // Pause.
    // With `until`, the engine resumes by itself at that moment: the background program's, or in
    // in-process mode this controller's.
    QCoro::Task<void> stop(std::optional<QDateTime> until = std::nullopt);
    // Fails with the API client's error; the configuration changes only once the server said yes.
    QCoro::Task<void> pair(QString code, QString deviceName, QString serverUrl);
    QCoro::Task<void> pairFromDashboard(QString code);
    // Tells the server first that no folder is shared any longer (best effort, briefly), then
    // clears the token and the pairing.
    QCoro::Task<void> unpair();
    // The shared folders become these (duplicates dropped); the engine restarts when they changed.
    QCoro::Task<void> setRoots(QStringList roots);
    // What sharing the folder means, judged against the folders shared now: a refusal, or a
    // question the front end asks before it calls addRoot.
    ShareReview reviewShare(const QString& root) const;
    // Adds one shared folder, or removes one, in a read-modify-write of the stored roots, so a
    // change another program made meanwhile is kept. False when there was nothing to change.
    // A folder added is shared with `options` from the start (a folder already shared keeps its own).
    // A folder that reviewShare refuses fails with SandboxViolation and its refusal.
    QCoro::Task<bool> addRoot(QString root, ShareOptions options = {});
    // Once removed, the server is told that the folder's entries are gone and which folders stay
    // shared (best effort, briefly: see takeBackProblem).
    QCoro::Task<bool> removeRoot(QString root);
    // Why the server could not be told, at the last unshare or unpair, that folders are no longer
    // shared; empty when it was told.
    const QString& takeBackProblem() const { return takeBackProblem_; }
    // How one shared folder is shared, each in a read-modify-write of the stored options: an ignore
    // pattern added (at the end) or removed, the server allowed to change it or not. A running
    // engine follows at once. Fail with Error "Not shared: <folder>" for a folder that is not
    // shared, and addExclusion with the pattern's problem for a text that is no pattern. False when
    // there was nothing to change.
    QCoro::Task<bool> addExclusion(QString root, QString pattern);
    QCoro::Task<bool> removeExclusion(QString root, QString pattern);
    QCoro::Task<bool> setReadOnly(QString root, bool readOnly);
    QCoro::Task<void> decideNewDrive(NewDrive drive, bool share);
    QCoro::Task<bool> ensureStorageAccess();
    // Shares the previous folders again (after the ones shared now), or declines them; either way
    // they are not offered again.
    QCoro::Task<void> restorePreviousRoots(bool share);
    // Turns starting at sign-in on (registers the background program) or off (removes the
    // registration); the choice is kept in the settings. Fails with the registration's error.
    QCoro::Task<void> setStartAtLogin(bool on);
    // The uploads and downloads under way and the last ones that ended (TransferBoard's order): in
    // in-process mode this program's engine's, in background mode as the background program last
    // told. transfersChanged() tells of a change.
    QList<TransferRecord> transfers() const;
    // Asks the engine that runs the transfer to cancel it; false when none runs it (it ended, or
    // the background program could not be reached).
    QCoro::Task<bool> cancelTransfer(QString transferId);
    // Ends the polling and drops every observer; a running engine keeps running.
    void dispose();

    // One poll of the background program (the timer's tick); public for tests.
    QCoro::Task<void> pollService();

signals:
    void changed();
    // The transfers changed (at most a few times a second while they move).
    void transfersChanged();

private:
    QCoro::Task<void> _stopLocal();
    // Tells the server the folders are no longer shared; sets takeBackProblem_.
    QCoro::Task<void> _takeBack(QStringList removed, QStringList remaining, QString what);
    // Changes the stored roots under the settings lock; `change` says whether it changed them.
    // `added` holds the options of folders that the change adds.
    QCoro::Task<bool> _changeRoots(std::function<bool(QStringList&)> change, SharesByRoot added = {});
    // Changes one shared folder's options under the settings lock; `change` says whether it did.
    QCoro::Task<bool> _changeShare(QString root, std::function<bool(ShareOptions&)> change);
    QCoro::Task<void> _startBackground();
    QCoro::Task<void> _ensureServiceRunning();
    QCoro::Task<void> pollServiceSteps();
    QCoro::Task<void> _install();
    void _startPolling();
    // In-process mode: checks the end of a timed pause every pauseCheckInterval while there is one.
    void _followPauseEnd();
    void _checkPauseEnd();
    void _watchSettings();
    AgentStatus _lostPairingStatus() const;
    void _readPreviousRoots();
    void _startRunner(const AgentConfig& config, const QString& token);
    void _onStatus(const AgentStatus& status);
    void _setStatus(AgentStatus status);
    void _setServiceTransfers(QList<TransferRecord> transfers);
    void _notify();

    ConfigStore store_;
    ControllerOptions options_;
    std::optional<AgentConfig> config_;
    AgentStatus status_ = AgentStatus::idle();
    QList<NewDrive> newDrives_;
    bool loading_ = true;
    QString defaultServerUrl_;

    std::shared_ptr<AgentRunner> runner_;
    std::unique_ptr<BackgroundSupervisor> background_;
    QTimer* pollTimer_ = nullptr;
    QDateTime lastStartAttempt_ = QDateTime::fromMSecsSinceEpoch(0);
    bool polling_ = false;
    QFileSystemWatcher* settingsWatch_ = nullptr;
    QTimer* settleTimer_ = nullptr;
    QTimer* pauseEndTimer_ = nullptr;
    QString pollProblem_; // the last poll failure, told once
    QStringList previousRoots_;
    bool startsAtLogin_ = true;
    bool held_ = false;
    std::optional<QDateTime> indexSentAt_;
    QString takeBackProblem_;
    // Shared with the current engine's status callback; reset when that engine is stopped or the
    // controller goes, so that late reports of an old engine change nothing.
    std::shared_ptr<bool> runnerLive_;
    // The in-process engines' transfers, kept across their restarts.
    std::shared_ptr<TransferBoard> transferBoard_;
    // Background mode: the background program's, from its status file.
    QList<TransferRecord> serviceTransfers_;
};

} // namespace quillbox
