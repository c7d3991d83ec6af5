#include "service/service_program.h"

#include "core/timed_pause.h"
#include "engine/unfinished_copies.h"
#include "platform/background_hold.h"
#include "platform/background_supervisor.h"
#include "platform/metered_network.h"
#include "platform/window_handover.h"
#include "service/desktop_session.h"
#include "service/notice_choices.h"
#include "service/service_log.h"
#include "service/service_notices.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace quillbox {

namespace {

// How often, and how many times, a desktop whose tray is not up yet (the program started before
// the panel) is asked again.
constexpr int trayCheckMs = 5000;
constexpr int trayChecks = 24;

} // namespace

ServiceProgram::ServiceProgram(ServiceProgramOptions options)
    : options_(std::move(options)), service_(SettingsFiles(options_.settingsDir), _serviceOptions()),
      lastStatus_(service_.status()),
      windowProgram_(QDir(BackgroundSupervisor::programFolder()).filePath(windowProgramName())),
      trayChecksLeft_(trayChecks),
      requests_([this](const QString& transferId) { return service_.cancelTransfer(transferId); }) {
    QObject::connect(&termination_, &TerminationSignals::received, &service_,
                     [this](const QString& name) { service_.shutdown(QStringLiteral("received ") + name); });
    _followNotices();
    QObject::connect(&service_, &AgentService::statusChanged, &service_, [this] { _showInTray(); });
    QObject::connect(&service_, &AgentService::configChanged, &service_, [this] { _showInTray(); });
}

ServiceProgram::~ServiceProgram() = default;

AgentServiceOptions ServiceProgram::_serviceOptions() {
    if (const std::vector<ActivityRecord> recorded = readActivity(*activityLog_); !recorded.empty()) {
        lastAction_ = recorded.back();
    }
    AgentServiceOptions options;
    options.runnerOptions.activity =
        std::make_shared<ObservedActivity>(activityLog_, [this](const ActivityRecord& record) {
            lastAction_ = record;
            if (tray_) {
                tray_->showLastAction(record);
            }
        });
    // Transfers wait while the connection is metered, unless the settings allow it.
    options.runnerOptions.network =
        std::make_shared<MeteredNetworkPolicy>(SettingsFiles(options_.settingsDir), systemMeteredSource());
    // Beside the activity log: copies and moves under way, cleaned up after at the next start.
    options.runnerOptions.copyJournal = programCopyJournal(activityLog_->dir());
    return options;
}

void ServiceProgram::_followNotices() {
    const auto tell = [this](const QList<Notice>& notices) {
        for (const Notice& notice : notices) {
            notifications_.notify(notice);
        }
    };
    QObject::connect(&service_, &AgentService::statusChanged, &service_,
                     [this, tell](const AgentStatus& status) {
                         tell(noticesFor(lastStatus_, status));
                         lastStatus_ = status;
                     });
    QObject::connect(&service_, &AgentService::newDrivesChanged, &service_,
                     [this, tell](const QList<NewDrive>& drives) {
                         tell(noticesFor(lastDrives_, drives));
                         lastDrives_ = drives;
                     });
    // The buttons of the notifications: share a new drive or not, pair again in the window.
    QObject::connect(&notifications_, &DesktopNotifications::actionInvoked, &service_,
                     [this](const QString& tag, const QString& key) { _onNotificationAction(tag, key); });
}

void ServiceProgram::_onNotificationAction(const QString& tag, const QString& key) {
    const QString serial = driveSerialOf(tag);
    if (!serial.isEmpty()) {
        for (const NewDrive& drive : lastDrives_) {
            if (drive.serial != serial) {
                continue;
            }
            try {
                decideOfferedDrive(service_.settings(), drive,
                                   key == QLatin1String(notice_actions::shareDrive));
            } catch (const std::exception& failure) {
                logLine(QStringLiteral("Could not share the new drive: ") + describeFailure(failure));
            }
        }
    } else if (key == QLatin1String(notice_actions::pairAgain) &&
               !WindowHandover::raiseRunning(std::chrono::seconds(2)) &&
               !QProcess::startDetached(windowProgram_, {}, BackgroundSupervisor::programFolder())) {
        logLine(QStringLiteral("Could not start ") + windowProgram_);
    }
}

void ServiceProgram::_showInTray() {
    if (tray_) {
        tray_->show(service_.status(), service_.config());
    }
}

bool ServiceProgram::_showTray() {
    if (!tray_ && ServiceTray::available()) {
        tray_ = std::make_unique<ServiceTray>(windowProgram_);
        QObject::connect(tray_.get(), &ServiceTray::pauseRequested, &service_,
                         [this](bool paused, const QString& until) { _onPauseRequested(paused, until); });
        QObject::connect(tray_.get(), &ServiceTray::quitRequested, &service_, [this] { _onQuitRequested(); });
        if (lastAction_) {
            tray_->showLastAction(*lastAction_);
        }
        _showInTray();
    }
    return tray_ != nullptr;
}

void ServiceProgram::_onPauseRequested(bool paused, const QString& until) {
    try {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const std::optional<QDateTime> end = until == QStringLiteral("tomorrow")
                                                 ? std::optional(nextMorning(now))
                                             : until.isEmpty() ? std::nullopt
                                                               : pauseEndAfter(until, now);
        // The settings change is followed like one from the window.
        service_.settings().updateConfig([paused, end](AgentConfig& config) {
            config.paused = paused;
            config.pausedUntil = paused ? end : std::nullopt;
        });
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("Could not change the pause: ") + describeFailure(failure));
    }
}

void ServiceProgram::_onQuitRequested() {
    try {
        BackgroundHold::set();
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("Could not keep the program from starting again: ") +
                describeFailure(failure));
    }
    service_.shutdown(QStringLiteral("quit from the tray menu"));
}

void ServiceProgram::start() {
    if (options_.display && !_showTray()) {
        trayCheck_.setInterval(trayCheckMs);
        QObject::connect(&trayCheck_, &QTimer::timeout, &service_, [this] {
            if (_showTray() || --trayChecksLeft_ <= 0) {
                trayCheck_.stop();
            }
        });
        trayCheck_.start();
    }
    // Made once the one-instance lock is held: this is the program that answers the front ends.
    if (!requests_.listen()) {
        logLine(QStringLiteral("Could not take requests from the window: ") + requests_.failure());
    }
    service_.start();
}

int ServiceProgram::run() {
    QObject::connect(&service_, &AgentService::finished, QCoreApplication::instance(),
                     [](int code) { QCoreApplication::exit(code); });
    start();
    const int code = QCoreApplication::exec();
    tray_.reset();
    logLine(QStringLiteral("Stopped"));
    return code;
}

} // namespace quillbox
