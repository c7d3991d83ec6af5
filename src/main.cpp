// The window program: the Material style seeded with the app's indigo, the one AgentController
// for the life of the window, and the QML root QuillboxAgentApp.
#include "activity/activity_log.h"
#include "agent_controller.h"
#include "core/platform_info.h"
#include "platform/metered_network.h"
#include "ui/color_scheme.h"
#include "ui/qml_types.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <cstdio>
#include <cstring>

namespace {

// init() is not awaited; a failure of it is told on the console.
QCoro::Task<void> initialise(quillbox::AgentController* controller) {
    try {
        co_await controller->init();
    } catch (const std::exception& error) {
        qWarning("Could not load the pairing: %s", error.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    // Answered before anything starts, so that it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillbox %s\n", qPrintable(quillbox::agentVersion()));
        return 0;
    }
    QtWebEngineQuick::initialize();
    // A widgets application: the file dialogs are the platform's (or Qt's own, with places).
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Pellomar"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pellomar"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillbox"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/quillbox/assets/icon.png")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The desktop's light or dark choice, known before the first frame when it answers quickly.
    quillbox::ColorScheme colorScheme;
    colorScheme.waitForAnswer(std::chrono::milliseconds(300));
    // The dashboard page takes the same choice (its prefers-color-scheme): the web engine reads its
    // flags when the first page is made, so a later change of the desktop's choice reaches the page
    // at the next start.
    if (colorScheme.dark()) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --force-dark-mode").trimmed());
    }
    quillbox::registerQuillboxTypes(&colorScheme);

    quillbox::ControllerOptions controllerOptions;
    // The engine runs in this program when the background program is not installed beside it.
    controllerOptions.runnerOptions.activity = std::make_shared<quillbox::ActivityLog>();
    controllerOptions.runnerOptions.network = std::make_shared<quillbox::MeteredNetworkPolicy>(
        quillbox::SettingsFiles(quillbox::SettingsFiles::defaultDir()),
        std::make_shared<quillbox::QtMeteredSource>());
    quillbox::AgentController controller(quillbox::ConfigStore(), std::move(controllerOptions));
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("controller"), &controller);
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/quillbox/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    initialise(&controller);

    const int code = QGuiApplication::exec();
    controller.dispose();
    return code;
}
