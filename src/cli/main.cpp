// quillbox_cli: the controller from a terminal, for machines without a display.
#include "agent_controller.h"
#include "cli/cli_commands.h"
#include "cli/cli_verbs.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

// A question on the terminal, answered with a line that begins with "y"; none without a terminal.
quillbox::CliAsk terminalAsk(QTextStream& out) {
    if (::isatty(STDIN_FILENO) == 0) {
        return {};
    }
    return [&out](const QString& question) {
        out << question << "\nShare it? [y/N] ";
        out.flush();
        QTextStream in(stdin);
        const QString answer = in.readLine().trimmed().toLower();
        return answer.startsWith(QLatin1Char('y'));
    };
}

QCoro::Task<void> runAndQuit(quillbox::AgentController& controller, quillbox::CliCommand command,
                             QTextStream& out, QTextStream& err) {
    auto running = quillbox::runCliCommand(controller, std::move(command), out, err, terminalAsk(out));
    const int code = co_await std::move(running);
    out.flush();
    err.flush();
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillbox_cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    // For the build: the bash completion and the man page's commands, made from the table of verbs.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--print-completion")}) {
        out << quillbox::cliCompletionScript();
        return quillbox::cli_exit::ok;
    }
    if (arguments == QStringList{QStringLiteral("--print-man-commands")}) {
        out << quillbox::cliManualCommands();
        return quillbox::cli_exit::ok;
    }
    auto parsed = quillbox::parseCliArguments(arguments);
    if (const auto* refused = std::get_if<quillbox::CliUsageError>(&parsed)) {
        err << refused->message << '\n';
        return quillbox::cli_exit::usage;
    }
    quillbox::CliCommand command = std::get<quillbox::CliCommand>(std::move(parsed));
    if (command.kind == quillbox::CliCommand::Kind::help) {
        out << quillbox::cliHelp(command.argument);
        return quillbox::cli_exit::ok;
    }
    if (command.kind == quillbox::CliCommand::Kind::version) {
        out << quillbox::cliVersion();
        return quillbox::cli_exit::ok;
    }

    quillbox::ControllerOptions options;
    options.initEndsQuit = false; // "status" does not start what the tray's Quit ended
    quillbox::AgentController controller(quillbox::ConfigStore(), options);
    // Started from the running loop, so that an exit requested at once is not lost.
    QTimer::singleShot(0, &controller, [&] { runAndQuit(controller, command, out, err); });
    const int code = QCoreApplication::exec();
    controller.dispose();
    return code;
}
