#pragma once

#include "core/agent_model.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

namespace quillbox {

class AgentController;

// The dashboard's address in the system browser: the paired server's, else the default one; an
// invalid QUrl when that is not an http(s) address. It never carries the device's token.
QUrl dashboardBrowserUrl(const std::optional<AgentConfig>& config, const QString& defaultServerUrl);

// Where the dashboard opens. Where the window has a web engine (Linux), in its own screen; where
// it has none (Windows: Qt's web engine does not build with mingw), in the system browser.
class DashboardLauncher : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool embedded READ embedded CONSTANT)

public:
    // openUrl hands an address to the system browser; QDesktopServices::openUrl by default.
    explicit DashboardLauncher(std::function<void(const QUrl&)> openUrl = {}, QObject* parent = nullptr);

    // The platform's answer (ui/<platform>/dashboard_embedding.cpp).
    static bool embedded();

    // Opens the controller's dashboard in the system browser; false, and nothing opened, when
    // its address is not one to hand over.
    Q_INVOKABLE bool openInBrowser(quillbox::AgentController* controller);

private:
    std::function<void(const QUrl&)> openUrl_;
};

} // namespace quillbox
