#pragma once

#include "core/agent_config.h"

#include <QObject>
#include <QString>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quillbox {

// The short text for a status: its message when it has one, else the state in words
// ("Connected", "Connecting…", "Offline — retrying", "Disconnected", "Stopped").
QString statusLabel(const AgentStatus& status);
// "Pellomar — " and the status's label.
QString trayToolTip(const AgentStatus& status);

// The background program's icon in the desktop's system tray: the state as a coloured dot and a
// tool tip, and a small menu with the state and "Open Quillbox". Needs a QApplication.
class ServiceTray : public QObject {
    Q_OBJECT
public:
    // Whether this program can show one: a QApplication on a display whose desktop has a tray.
    static bool available();

    // `windowProgram` is the window program to open; the menu offers it only when the file is
    // there.
    explicit ServiceTray(QString windowProgram, QObject* parent = nullptr);
    ~ServiceTray() override;

    void showStatus(const AgentStatus& status);

private:
    void _openWindow();

    QString windowProgram_;
    std::unique_ptr<QMenu> menu_;
    QAction* stateItem_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    AgentState shownState_ = AgentState::starting;
    bool iconSet_ = false;
};

} // namespace quillbox
