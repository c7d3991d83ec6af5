// quillbox_service: keeps the device online without the window. One instance per user; it takes
// everything it needs from the shared settings folder and reports in its status file.
#include "activity/activity_log.h"
#include "core/platform_info.h"
#include "platform/background_hold.h"
#include "service/desktop_session.h"
#include "service/service_log.h"
#include "service/service_program.h"
#include "settings/named_mutex.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace quillbox;

namespace {

constexpr auto usage = "Usage: quillbox_service\n"
                       "Keeps this device connected to Pellomar in the background. It takes no options:\n"
                       "pair, share folders, pause and resume in Quillbox or quillbox_cli.\n";

// The answer to --help, --version or an argument it does not take, with the exit code; none when
// there are no arguments.
std::optional<int> answerArguments(int argc, char** argv) {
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
    return std::nullopt;
}

// One instance per user: the lock is held for the whole life of the program, and a second
// instance leaves at once without touching anything. Gives the exit code when this one leaves.
std::optional<int> holdTheOneInstance(std::optional<HeldMutex>& running) {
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
    return std::nullopt;
}

// A widgets application when there is a display (for the tray), else a plain one.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool display) {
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
    return app;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = answerArguments(argc, argv)) {
        return *answered;
    }
    // What the program says goes to the journal (or standard error) and to its own recent log.
    installServiceLog(ActivityLog::defaultDir());
    std::optional<HeldMutex> running;
    if (const std::optional<int> leaving = holdTheOneInstance(running)) {
        return *leaving;
    }
    const bool display = hasDisplay();
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, display);
    ServiceProgram program(
        ServiceProgramOptions{.settingsDir = SettingsFiles::defaultDir(), .display = display});
    return program.run();
}
