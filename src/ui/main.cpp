// The window program: the Material style seeded with the app's indigo, the one AgentController
// for the life of the window, and the QML root QuillboxAgentApp.
#include "activity/activity_log.h"
#include "agent_controller.h"
#include "core/platform_info.h"
#include "engine/unfinished_copies.h"
#include "platform/metered_network.h"
#include "platform/window_handover.h"
#include "ui/color_scheme.h"
#include "ui/qml_types.h"
#include "ui/web_engine.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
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

constexpr auto usage = R"(Usage: quillbox [--transfers | --help | --version]

Opens the Pellomar window: pair this computer with your account, pick the folders the dashboard
may reach, and follow what it does. When the window is open already, it is brought to the front.

  --transfers  show the uploads and downloads under way and the last ones that ended
  --help       show this text and exit
  --version    show the version and exit

The background program (quillbox_service) keeps the folders shared while the window is closed;
quillbox_cli does the same things from a terminal (quillbox_cli --help).
)";

// Brings the window to the front as a later start asked: unminimised, raised, with the keyboard,
// on the screen it named.
void raise(QQuickWindow* window, const QString& page) {
    if (window->visibility() == QWindow::Minimized || window->visibility() == QWindow::Hidden) {
        window->showNormal();
    }
    window->show();
    window->raise();
    window->requestActivate();
    if (page == QLatin1String("transfers")) {
        QMetaObject::invokeMethod(window, "openTransfers");
    }
}

// The window draws with Qt Quick's own software renderer. Its screens are flat forms, and an
// OpenGL context would keep the system's GL driver loaded for the life of the window: on a machine
// without a GPU that is Mesa's llvmpipe with all of LLVM, 70 of the window's 187 MB. The web engine
// is not linked into the program either (another 18 MB of relocated library at start): its library
// loads with the dashboard screen's first web view, through the QML import, and composites in
// software beside this renderer (prepareWebEngine makes the context it needs then). Qt Quick's
// hardware renderer stays a choice: QT_QUICK_BACKEND=rhi, with OpenGL shared with the web engine
// from the start, as the engine would set it up itself when linked.
void chooseRenderer() {
    const QByteArray asked = qgetenv("QT_QUICK_BACKEND");
    if (asked.isEmpty() || asked == "software") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

} // namespace

int main(int argc, char** argv) {
    QString page;
    // Answered before anything starts, so that it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--transfers") == 0) {
            page = QStringLiteral("transfers");
            continue;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quillbox %s\n", qPrintable(quillbox::agentVersion()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    chooseRenderer();
    // A widgets application: the file dialogs are the platform's (or Qt's own, with places).
    QApplication app(argc, argv);
    // One window per session: a later start brings the first one forward and ends.
    quillbox::WindowHandover handover;
    switch (handover.claim()) {
    case quillbox::WindowHandover::Claim::mine:
        break;
    case quillbox::WindowHandover::Claim::taken:
        if (const auto pid = quillbox::WindowHandover::raiseRunning(std::chrono::seconds(5), page)) {
            std::printf("Quillbox is open already (process %lld): its window was brought to the front.\n",
                        static_cast<long long>(*pid));
            return 0;
        }
        std::fputs("quillbox: another Quillbox window is open but does not answer\n", stderr);
        return 1;
    case quillbox::WindowHandover::Claim::unavailable:
        qWarning("Could not make sure this is the only window: %s", qPrintable(handover.failure()));
        break;
    }
    QGuiApplication::setApplicationName(QStringLiteral("Pellomar"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pellomar"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillbox"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/quillbox/assets/icon.png")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The desktop's light or dark choice, known before the first frame when it answers quickly.
    quillbox::ColorScheme colorScheme;
    colorScheme.waitForAnswer(std::chrono::milliseconds(300));
    // The dashboard page starts with the same choice (its prefers-color-scheme): the web engine
    // reads its flags when the first page is made. Later switches reach the page through the
    // dashboard's bridge, which marks the page's root element with the scheme.
    if (colorScheme.dark()) {
        quillbox::startWebEngineDark();
    }
    quillbox::registerQuillboxTypes(&colorScheme);

    quillbox::ControllerOptions controllerOptions;
    // The engine runs in this program when the background program is not installed beside it.
    const auto activityLog = std::make_shared<quillbox::ActivityLog>();
    controllerOptions.runnerOptions.activity = activityLog;
    // Copies and moves under way, cleaned up after at the next start, as in the background program.
    controllerOptions.runnerOptions.copyJournal = quillbox::programCopyJournal(activityLog->dir());
    controllerOptions.runnerOptions.network = std::make_shared<quillbox::MeteredNetworkPolicy>(
        quillbox::SettingsFiles(quillbox::SettingsFiles::defaultDir()), quillbox::systemMeteredSource());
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
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst())) {
        QObject::connect(&handover, &quillbox::WindowHandover::raiseRequested, window,
                         [window](const QString& asked) { raise(window, asked); });
        if (!page.isEmpty()) {
            raise(window, page);
        }
    }
    initialise(&controller);

    const int code = QGuiApplication::exec();
    controller.dispose();
    return code;
}
