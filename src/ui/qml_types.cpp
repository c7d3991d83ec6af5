#include "ui/qml_types.h"

#include "agent_controller.h"
#include "ui/activity_view_model.h"
#include "ui/color_scheme.h"
#include "ui/dashboard_launcher.h"
#include "ui/dashboard_view_model.h"
#include "ui/downloads_model.h"
#include "ui/file_chooser.h"
#include "ui/home_view_model.h"
#include "ui/icons.h"
#include "ui/network_view_model.h"
#include "ui/pair_view_model.h"
#include "ui/settings_view_model.h"
#include "ui/start_view_model.h"
#include "ui/theme_colors.h"
#include "ui/transfers_view_model.h"

#include <QQmlEngine>

namespace quillbox {

void registerQuillboxTypes(ColorScheme* colorScheme) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    const char* uri = "Quillbox";
    qmlRegisterUncreatableType<AgentController>(
        uri, 1, 0, "AgentController", QStringLiteral("The window program creates the one controller"));
    qmlRegisterSingletonType<Icons>(uri, 1, 0, "Icons",
                                    [](QQmlEngine*, QJSEngine*) -> QObject* { return new Icons; });
    qmlRegisterSingletonType<ThemeColors>(
        uri, 1, 0, "ThemeColors", [](QQmlEngine*, QJSEngine*) -> QObject* { return new ThemeColors; });
    if (colorScheme) {
        qmlRegisterSingletonInstance<ColorScheme>(uri, 1, 0, "ColorScheme", colorScheme);
    } else {
        qmlRegisterSingletonType<ColorScheme>(
            uri, 1, 0, "ColorScheme", [](QQmlEngine*, QJSEngine*) -> QObject* { return new ColorScheme; });
    }
    qmlRegisterType<FileChooser>(uri, 1, 0, "FileChooser");
    qmlRegisterUncreatableType<DownloadsModel>(uri, 1, 0, "DownloadsModel",
                                               QStringLiteral("The dashboard's model holds the downloads"));
    qmlRegisterType<StartViewModel>(uri, 1, 0, "StartViewModel");
    qmlRegisterType<PairViewModel>(uri, 1, 0, "PairViewModel");
    qmlRegisterType<HomeViewModel>(uri, 1, 0, "HomeViewModel");
    qmlRegisterType<ActivityViewModel>(uri, 1, 0, "ActivityViewModel");
    qmlRegisterType<NetworkViewModel>(uri, 1, 0, "NetworkViewModel");
    qmlRegisterType<SettingsViewModel>(uri, 1, 0, "SettingsViewModel");
    qmlRegisterType<TransfersViewModel>(uri, 1, 0, "TransfersViewModel");
    Icons::loadFont();
    qmlRegisterType<DashboardViewModel>(uri, 1, 0, "DashboardViewModel");
    qmlRegisterSingletonType<DashboardLauncher>(
        uri, 1, 0, "DashboardLauncher",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new DashboardLauncher; });
}

} // namespace quillbox
