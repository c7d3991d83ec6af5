#pragma once

#include "activity/activity_log.h"
#include "core/agent_model.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QImage;
class QMenu;
class QSystemTrayIcon;

namespace quillbox {

// One entry of the tray menu.
struct TrayEntry {
    enum class Action {
        none,
        openWindow,
        openTransfers,
        openDashboard,
        pause,
        resume,
        openFolder,
        quit,
        separator
    };
    Action action = Action::none;
    QString text;
    bool enabled = true;
    // The folder (openFolder), the dashboard's address (openDashboard) or how long to pause for
    // (pause: "1h", "tomorrow", or empty for until resumed).
    QString target;

    bool operator==(const TrayEntry&) const = default;
};

// The tray menu for a status and the pairing as the settings hold it: the status line; "Open
// Quillbox" (when the window program is there); "Transfers" (the window's Transfers screen, while
// paired and the window program is there); "Open dashboard"; "Pause for 1 hour", "Pause until
// tomorrow" and "Pause until I resume", or "Resume" (while folders are shared); one "openFolder" entry per
// shared folder, which go into the submenu "Open a shared folder" (a missing one disabled); and "Quit".
QList<TrayEntry> trayMenuFor(const AgentStatus& status, const std::optional<AgentConfig>& config,
                             bool windowAvailable);
// "Pellomar — " and the status in words; with the last action of the activity log as the second
// line, "14:02 Deleted: /home/me/a.txt".
QString trayToolTip(const AgentStatus& status, const std::optional<AgentConfig>& config,
                    const std::optional<ActivityRecord>& lastAction = std::nullopt);

// The tray's icon: the app's mark with a badge in the state's tone (green connected, orange
// offline, grey paused or stopped, red when something needs the user), ringed in the colour of a
// dark or a light panel.
QImage trayIconImage(int size, const QString& tone, bool darkPanel);

// The background program's icon in the desktop's system tray (trayIconImage), a tool tip, and the
// menu of trayMenuFor. Opening things is done here; pausing,
// resuming and quitting are asked of the program through the signals. Needs a QApplication.
class ServiceTray : public QObject {
    Q_OBJECT
public:
    // Whether this program can show one: a QApplication on a display whose desktop has a tray.
    static bool available();
    // The icon of the tray that is shown, if one is (the Windows notifications are its balloons).
    static QSystemTrayIcon* shownIcon();

    // `windowProgram` is the window program to open; the menu offers it only when the file is
    // there.
    explicit ServiceTray(QString windowProgram, QObject* parent = nullptr);
    ~ServiceTray() override;

    void show(const AgentStatus& status, const std::optional<AgentConfig>& config);
    // The newest record of the activity log, for the tool tip.
    void showLastAction(const ActivityRecord& record);

signals:
    // `until` is the pause entry's target: "1h", "tomorrow" or empty.
    void pauseRequested(bool paused, const QString& until);
    // "Quit": end the background program until the next sign-in or start.
    void quitRequested();

private:
    void _run(const TrayEntry& entry);
    // Brings the window forward, or starts it; on `page` when given ("transfers").
    void _openWindow(const QString& page = QString());

    QString windowProgram_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QList<TrayEntry> shownEntries_;
    std::optional<AgentState> shownState_;
    bool shownDark_ = false;
    AgentStatus status_ = AgentStatus::initial();
    std::optional<AgentConfig> config_;
    std::optional<ActivityRecord> lastAction_;
};

} // namespace quillbox
