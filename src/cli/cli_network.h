#pragma once

#include "cli/cli_commands.h"
#include "settings/network_settings.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QTextStream>
#include <exception>
#include <optional>
#include <variant>

namespace quillbox {

class AgentController;

// The commands about the way to the network: "proxy [system|none|set <url>]", "network
// [--metered allow|wait]" and "limit [--up N] [--down N]". They need no pairing (a computer behind a proxy
// needs one to pair).

// Their parsing is in cli_verb.h.
// The lines of "status" about the network: the proxy choice and the metered rule.
void printNetworkStatus(const AgentController& controller, QTextStream& out);
QString meteredLine(bool allowed);
QString capsLine(const TransferCaps& caps);
// The line for a failure on the way to the server that is the proxy's, as the window words it;
// absent for any other failure.
std::optional<QString> proxyFailureLine(const std::exception& failure);

QCoro::Task<int> runNetworkCommand(AgentController& controller, CliCommand command, QTextStream& out,
                                   QTextStream& err);

} // namespace quillbox
