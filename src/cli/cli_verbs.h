#pragma once

#include "cli/cli_commands.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <variant>
#include <vector>

namespace quillbox {

class AgentController;

// What a verb needs before it runs: nothing (it reads or changes files of its own), the controller
// initialised (the background program found), or a pairing as well.
enum class CliReach { alone, initialised, paired };

// Whether a verb's argument is a folder, made absolute from the working folder before it runs: one
// that must exist, or one that may be gone already.
enum class CliFolderArgument { none, existing, any };

using CliParse = std::variant<CliCommand, CliUsageError> (*)(const QStringList& rest);
using CliRun = QCoro::Task<int> (*)(AgentController& controller, const CliCommand& command, QTextStream& out,
                                    QTextStream& err, const CliAsk& ask);

// One line of the general help: the form of the command line and what it does.
struct CliUsageLine {
    const char* usage;
    const char* summary;
};

// One verb of quillbox_cli, declared once: the command line's parsing, --help, the bash completion
// and the man page's list of commands are all read from it.
struct CliVerb {
    const char* name;
    std::vector<CliCommand::Kind> kinds; // what its parse gives
    std::vector<CliUsageLine> lines;     // in the general help
    const char* help;                    // its own help
    CliParse parse;                      // the arguments after the verb
    CliReach reach;
    CliFolderArgument folder;
    CliRun run;
    const char* completion; // the bash that completes its arguments, in the completion's case
    const char* manual;     // its entries in the man page's COMMANDS, in roff
};

// Every verb, in the order the help and the man page show them.
const std::vector<CliVerb>& cliVerbs();
// The verb of that name; null for none.
const CliVerb* findCliVerb(const QString& name);
// The verb whose parse gives that kind; null for help and version.
const CliVerb* cliVerbOf(CliCommand::Kind kind);

// The bash completion script of quillbox_cli.
QString cliCompletionScript();
// The COMMANDS section of the man page, in roff.
QString cliManualCommands();

// The parsing and running of each verb (cli_commands.cpp, cli_network.cpp), named by the table.
namespace cli_verbs {
std::variant<CliCommand, CliUsageError> parsePair(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseShare(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseUnshare(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseExclude(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parsePause(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseResume(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseStatus(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseUnpair(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseDrives(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseLog(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseRestore(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseDiagnostics(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseProxy(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseNetwork(const QStringList& rest);
std::variant<CliCommand, CliUsageError> parseLimit(const QStringList& rest);

QCoro::Task<int> runPair(AgentController& controller, const CliCommand& command, QTextStream& out,
                         QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runShare(AgentController& controller, const CliCommand& command, QTextStream& out,
                          QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runUnshare(AgentController& controller, const CliCommand& command, QTextStream& out,
                            QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runExclude(AgentController& controller, const CliCommand& command, QTextStream& out,
                            QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runPause(AgentController& controller, const CliCommand& command, QTextStream& out,
                          QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runResume(AgentController& controller, const CliCommand& command, QTextStream& out,
                           QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runStatus(AgentController& controller, const CliCommand& command, QTextStream& out,
                           QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runUnpair(AgentController& controller, const CliCommand& command, QTextStream& out,
                           QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runDrives(AgentController& controller, const CliCommand& command, QTextStream& out,
                           QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runLog(AgentController& controller, const CliCommand& command, QTextStream& out,
                        QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runRestore(AgentController& controller, const CliCommand& command, QTextStream& out,
                            QTextStream& err, const CliAsk& ask);
QCoro::Task<int> runDiagnostics(AgentController& controller, const CliCommand& command, QTextStream& out,
                                QTextStream& err, const CliAsk& ask);
// proxy, network and limit
QCoro::Task<int> runNetwork(AgentController& controller, const CliCommand& command, QTextStream& out,
                            QTextStream& err, const CliAsk& ask);
} // namespace cli_verbs

} // namespace quillbox
