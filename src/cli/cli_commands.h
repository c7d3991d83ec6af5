#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <optional>
#include <variant>

namespace quillbox {

class AgentController;

// One command line of quillbox_cli, understood.
struct CliCommand {
    enum class Kind {
        help,
        version,
        pair,
        share,
        unshare,
        pause,
        resume,
        status,
        unpair,
        drives,
        shareDrive,
        declineDrive,
        log,
        diagnostics,
        restore,
        exclude,
        proxy,   // cli_network.h
        network, // cli_network.h
        limit    // cli_network.h
    };
    Kind kind = Kind::help;
    QString argument;               // the code, the folder or the serial; for help, the command asked about
    std::optional<QString> name;    // pair --name
    bool json = false;              // status --json, log --json
    bool follow = false;            // log --follow
    bool skipped = false;           // status --skipped
    std::optional<qsizetype> count; // log -n
    std::optional<QDateTime> since; // log --since
    std::optional<bool> readOnly;   // share --read-only[=true|false]
    QString action;                 // exclude: add, remove or list
    QString pattern;                // exclude add|remove
    std::optional<qint64> up;       // limit --up (kB/s)
    std::optional<qint64> down;     // limit --down (kB/s)
    bool yes = false;               // share --yes: what would be asked is answered yes
};

// Asks the user a yes-or-no question on the terminal; true for yes.
using CliAsk = std::function<bool(const QString& question)>;

// A command line that cannot be run: a usage error, with the text to show.
struct CliUsageError {
    QString message;
};

// Exit codes of quillbox_cli.
namespace cli_exit {
inline constexpr int ok = 0;
inline constexpr int failed = 1;
inline constexpr int usage = 2;
} // namespace cli_exit

// The text of --help; with a command's name, that command's own help (the general one for a name
// it does not know).
QString cliHelp(const QString& command = QString());

// When something happened, for a person: "14:02:05 (just now)", "14:02 (3 minutes ago)",
// "2024-05-01 14:02 (2 days ago)", in local time.
QString cliTimeAgo(const QDateTime& when, const QDateTime& now);
// The line --version prints.
QString cliVersion();

// The time a "--since" names: a relative one ("30s", "15m", "2h", "3d") back from now, or an ISO
// date ("2024-05-01", the start of that day) or date and time ("2024-05-01T14:00",
// "2024-05-01 14:00", with an optional offset), in local time unless it says otherwise.
std::optional<QDateTime> cliSince(const QString& text, const QDateTime& now);

// Reads the arguments after the program name.
std::variant<CliCommand, CliUsageError> parseCliArguments(const QStringList& arguments);

// A folder named on the command line as an absolute, clean path (relative ones taken from the
// working folder), or a usage error when it does not exist or is no folder.
std::variant<QString, CliUsageError> cliFolder(const QString& typed, const QString& workingFolder);

// Runs a command over a controller in background mode that has not been initialised yet. Prints
// results to `out` and every failure as one line to `err`; gives the exit code.
// A share that needs confirming (the whole home folder, a folder of credentials) is asked with
// `ask`; without one (no terminal) it needs --yes.
QCoro::Task<int> runCliCommand(AgentController& controller, CliCommand command, QTextStream& out,
                               QTextStream& err, CliAsk ask = {});

} // namespace quillbox
