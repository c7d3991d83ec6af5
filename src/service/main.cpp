// quillbox_service: keeps the device online without the window. One instance per user; it takes
// everything it needs from the shared settings folder and reports in its status file.
#include "activity/activity_log.h"
#include "core/platform_info.h"
#include "core/timed_pause.h"
#include "files/copy_journal.h"
#include "platform/background_hold.h"
#include "platform/background_supervisor.h"
#include "platform/metered_network.h"
#include "platform/service_requests.h"
#include "platform/window_handover.h"
#include "service/agent_service.h"
#include "service/desktop_notifications.h"
#include "service/desktop_session.h"
#include "service/notice_choices.h"
#include "service/service_log.h"
#include "service/service_notices.h"
#include "service/service_tray.h"
#include "service/termination_signals.h"
#include "settings/named_mutex.h"
#include "settings/settings_files.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace quillbox;

namespace {

constexpr auto usage = "Usage: quillbox_service\n"
                       "Keeps this device connected to Pellomar in the background. It takes no options:\n"
                       "pair, share folders, pause and resume in Quillbox or quillbox_cli.\n";

// How often, and how many times, a desktop whose tray is not up yet (the program started before
// the panel) is asked again.
constexpr int trayCheckMs = 5000;
constexpr int trayChecks = 24;

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quillbox_service %s\n", qPrintable(agentVersion()));
            return 0;
        }
        std::fputs(usage, stderr);
        return 2;
    }

    // One instance per user: the lock is held for the whole life of the program, and a second
    // instance leaves at once without touching anything.
    std::optional<HeldMutex> running;
    try {
        running = NamedMutex::tryHold(QString::fromLatin1(mutex_names::agentService));
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("Cannot tell whether another instance runs: ") + describeFailure(failure));
        return 1;
    }
    if (!running) {
        logLine(QStringLiteral("Already running"));
        return 0;
    }
    // Quit from the tray: only the user starts it again (the window and the command line clear
    // the mark first), or the next sign-in, which starts with an empty runtime folder.
    if (BackgroundHold::isSet()) {
        logLine(QStringLiteral("Quit from the tray menu; not starting until Quillbox is opened again"));
        return 0;
    }

    const bool display = hasDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (display) {
        const bool platformSet = preferWorkingPlatform();
        auto gui = std::make_unique<QApplication>(argc, argv);
        gui->setQuitOnLastWindowClosed(false); // closing the tray menu must not end the program
        app = std::move(gui);
        if (platformSet) {
            qunsetenv("QT_QPA_PLATFORM");
        }
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("quillbox_service"));
    QCoreApplication::setApplicationVersion(agentVersion());
    logLine(QStringLiteral("Started (version %1, process %2)")
                .arg(agentVersion())
                .arg(QCoreApplication::applicationPid()));

    TerminationSignals termination;
    // Every action goes to the activity log, and the last one to the tray's tool tip.
    std::unique_ptr<ServiceTray> tray;
    auto activityLog = std::make_shared<ActivityLog>();
    std::optional<ActivityRecord> lastAction;
    if (const std::vector<ActivityRecord> recorded = readActivity(*activityLog); !recorded.empty()) {
        lastAction = recorded.back();
    }
    AgentServiceOptions serviceOptions;
    serviceOptions.runnerOptions.activity =
        std::make_shared<ObservedActivity>(activityLog, [&tray, &lastAction](const ActivityRecord& record) {
            lastAction = record;
            if (tray) {
                tray->showLastAction(record);
            }
        });
    // Transfers wait while the connection is metered, unless the settings allow it.
    serviceOptions.runnerOptions.network = std::make_shared<MeteredNetworkPolicy>(
        SettingsFiles(SettingsFiles::defaultDir()), std::make_shared<QtMeteredSource>());
    // Beside the activity log: copies and moves under way, cleaned up after at the next start.
    serviceOptions.runnerOptions.copyJournal =
        std::make_shared<CopyJournal>(activityLog->dir() + QStringLiteral("/unfinished_copies.jsonl"));
    AgentService service{SettingsFiles(SettingsFiles::defaultDir()), std::move(serviceOptions)};
    QObject::connect(&termination, &TerminationSignals::received, &service, [&service](const QString& name) {
        service.shutdown(QStringLiteral("received ") + name);
    });
    QObject::connect(&service, &AgentService::finished, app.get(), [&app](int code) { app->exit(code); });

    // Desktop notifications: the pairing ended, a shared folder went missing, a new drive.
    DesktopNotifications notifications;
    AgentStatus lastStatus = service.status();
    const auto tell = [&notifications](const QList<Notice>& notices) {
        for (const Notice& notice : notices) {
            notifications.notify(notice);
        }
    };
    QObject::connect(&service, &AgentService::statusChanged, &service, [&](const AgentStatus& status) {
        tell(noticesFor(lastStatus, status));
        lastStatus = status;
    });
    QList<NewDrive> lastDrives;
    QObject::connect(&service, &AgentService::newDrivesChanged, &service, [&](const QList<NewDrive>& drives) {
        tell(noticesFor(lastDrives, drives));
        lastDrives = drives;
    });

    const QString windowProgram = QDir(BackgroundSupervisor::programFolder()).filePath(windowProgramName());
    // The buttons of the notifications: share a new drive or not, pair again in the window.
    QObject::connect(
        &notifications, &DesktopNotifications::actionInvoked, &service,
        [&](const QString& tag, const QString& key) {
            const QString serial = driveSerialOf(tag);
            if (!serial.isEmpty()) {
                for (const NewDrive& drive : lastDrives) {
                    if (drive.serial != serial) {
                        continue;
                    }
                    try {
                        decideOfferedDrive(service.settings(), drive,
                                           key == QLatin1String(notice_actions::shareDrive));
                    } catch (const std::exception& failure) {
                        logLine(QStringLiteral("Could not share the new drive: ") + describeFailure(failure));
                    }
                }
            } else if (key == QLatin1String(notice_actions::pairAgain) &&
                       !WindowHandover::raiseRunning(std::chrono::seconds(2)) &&
                       !QProcess::startDetached(windowProgram, {}, BackgroundSupervisor::programFolder())) {
                logLine(QStringLiteral("Could not start ") + windowProgram);
            }
        });

    // The tray icon, when the desktop has a tray.
    const auto showInTray = [&] {
        if (tray) {
            tray->show(service.status(), service.config());
        }
    };
    auto showTray = [&] {
        if (!tray && ServiceTray::available()) {
            tray = std::make_unique<ServiceTray>(windowProgram);
            QObject::connect(
                tray.get(), &ServiceTray::pauseRequested, &service,
                [&service](bool paused, const QString& until) {
                    try {
                        const QDateTime now = QDateTime::currentDateTimeUtc();
                        const std::optional<QDateTime> end = until == QStringLiteral("tomorrow")
                                                                 ? std::optional(nextMorning(now))
                                                             : until.isEmpty() ? std::nullopt
                                                                               : pauseEndAfter(until, now);
                        // The settings change is followed like one from the window.
                        service.settings().updateConfig([paused, end](AgentConfig& config) {
                            config.paused = paused;
                            config.pausedUntil = paused ? end : std::nullopt;
                        });
                    } catch (const std::exception& failure) {
                        logLine(QStringLiteral("Could not change the pause: ") + describeFailure(failure));
                    }
                });
            QObject::connect(tray.get(), &ServiceTray::quitRequested, &service, [&service] {
                try {
                    BackgroundHold::set();
                } catch (const std::exception& failure) {
                    logLine(QStringLiteral("Could not keep the program from starting again: ") +
                            describeFailure(failure));
                }
                service.shutdown(QStringLiteral("quit from the tray menu"));
            });
            if (lastAction) {
                tray->showLastAction(*lastAction);
            }
            showInTray();
        }
        return tray != nullptr;
    };
    QObject::connect(&service, &AgentService::statusChanged, &service, showInTray);
    QObject::connect(&service, &AgentService::configChanged, &service, showInTray);
    QTimer trayCheck;
    int checksLeft = trayChecks;
    if (display && !showTray()) {
        trayCheck.setInterval(trayCheckMs);
        QObject::connect(&trayCheck, &QTimer::timeout, [&] {
            if (showTray() || --checksLeft <= 0) {
                trayCheck.stop();
            }
        });
        trayCheck.start();
    }

    // Holding the background program's lock, this is the one that answers the front ends.
    ServiceRequests requests(
        [&service](const QString& transferId) { return service.cancelTransfer(transferId); });
    if (!requests.listen()) {
        logLine(QStringLiteral("Could not take requests from the window: ") + requests.failure());
    }

    service.start();
    const int code = app->exec();
    tray.reset();
    logLine(QStringLiteral("Stopped"));
    return code;
}
