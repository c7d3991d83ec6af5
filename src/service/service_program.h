#pragma once

#include "activity/activity_log.h"
#include "platform/service_requests.h"
#include "service/agent_service.h"
#include "service/desktop_notifications.h"
#include "service/service_tray.h"
#include "service/termination_signals.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

namespace quillbox {

struct ServiceProgramOptions {
    // The settings folder the program follows.
    QString settingsDir = SettingsFiles::defaultDir();
    // The desktop has a display: the program shows itself in the tray once the desktop has one.
    bool display = false;
};

// The background program, made once its application object exists: the service over the shared
// settings, the activity log, the desktop notifications and their buttons, the tray, and the
// requests to end from the system. main() handles the command line and the one-instance lock.
class ServiceProgram {
public:
    explicit ServiceProgram(ServiceProgramOptions options = {});
    ~ServiceProgram();
    ServiceProgram(const ServiceProgram&) = delete;
    ServiceProgram& operator=(const ServiceProgram&) = delete;

    // Starts the service, takes the window's requests, and looks for the tray when there is a
    // display.
    void start();
    // Starts, runs the event loop until the service has finished, and gives its exit code.
    int run();

    AgentService& service() { return service_; }

private:
    AgentServiceOptions _serviceOptions();
    void _followNotices();
    void _onNotificationAction(const QString& tag, const QString& key);
    void _showInTray();
    // Makes the tray icon when the desktop has a tray; true once there is one.
    bool _showTray();
    void _onPauseRequested(bool paused, const QString& until);
    void _onQuitRequested();

    ServiceProgramOptions options_;
    TerminationSignals termination_;
    // Every action goes to the activity log, and the last one to the tray's tool tip.
    std::shared_ptr<ActivityLog> activityLog_ = std::make_shared<ActivityLog>();
    std::optional<ActivityRecord> lastAction_;
    std::unique_ptr<ServiceTray> tray_;
    AgentService service_;
    // Desktop notifications: the pairing ended, a shared folder went missing, a new drive.
    DesktopNotifications notifications_;
    AgentStatus lastStatus_;
    QList<NewDrive> lastDrives_;
    QString windowProgram_;
    QTimer trayCheck_;
    int trayChecksLeft_;
    // The window's requests to the running background program (cancel a transfer).
    ServiceRequests requests_;
};

} // namespace quillbox
