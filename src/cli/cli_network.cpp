#include "cli/cli_network.h"

#include "agent_controller.h"
#include "cli/cli_verbs.h"
#include "platform/proxy_choice.h"
#include "server/connection_errors.h"
#include "server/proxy_route.h"
#include "settings/network_settings.h"

namespace quillbox {

namespace {

using Kind = CliCommand::Kind;

CliUsageError usage(const QString& message, const QString& verb) {
    return {message + QStringLiteral("\nRun \"quillbox_cli ") + verb +
            QStringLiteral(" --help\" for its usage.")};
}

} // namespace

std::optional<QString> proxyFailureLine(const std::exception& failure) {
    if (dynamic_cast<const ProxyError*>(&failure) == nullptr) {
        return std::nullopt;
    }
    return describeConnectionError(failure, QString());
}

QString capsLine(const TransferCaps& caps) {
    const auto one = [](qint64 kBps) {
        return kBps == 0 ? QStringLiteral("no limit") : QStringLiteral("%1 kB/s").arg(kBps);
    };
    return QStringLiteral("up %1, down %2").arg(one(caps.upKBps), one(caps.downKBps));
}

QString meteredLine(bool allowed) {
    return allowed ? QStringLiteral("Metered connections are used for transfers")
                   : QStringLiteral("Transfers wait while the connection is metered");
}

void printNetworkStatus(const AgentController& controller, QTextStream& out) {
    const SettingsFiles& settings = controller.store().settings();
    try {
        out << "Proxy:         " << proxyChoiceText(readProxySettings(settings)) << '\n';
        out << "Metered:       " << meteredLine(meteredTransfersAllowed(settings)) << '\n';
        out << "Limits:        " << capsLine(readTransferCaps(settings)) << '\n';
    } catch (const std::exception& failure) {
        out << "Network:       " << describeFailure(failure) << '\n';
    }
}

QCoro::Task<int> runNetworkCommand(AgentController& controller, CliCommand command, QTextStream& out,
                                   QTextStream& err) {
    ConfigStore& store = controller.store();
    try {
        if (command.kind == Kind::limit) {
            writeTransferCaps(store.settings(), command.up, command.down);
            out << "Transfer limits: " << capsLine(readTransferCaps(store.settings())) << ".\n";
            co_return cli_exit::ok;
        }
        if (command.kind == Kind::network) {
            if (!command.argument.isEmpty()) {
                setMeteredTransfersAllowed(store.settings(), command.argument == QLatin1String("allow"));
            }
            out << meteredLine(meteredTransfersAllowed(store.settings())) << ".\n";
            co_return cli_exit::ok;
        }
        if (command.argument.isEmpty()) {
            const ProxySettings proxy = readProxySettings(store.settings());
            out << "Proxy: " << proxyChoiceText(proxy) << '\n';
            co_return cli_exit::ok;
        }
        ProxySettings proxy;
        if (command.argument == QLatin1String("none")) {
            proxy.mode = ProxySettings::Mode::none;
        } else if (command.argument != QLatin1String("system")) {
            proxy = std::get<ProxySettings>(parseProxyUrl(command.argument));
        }
        auto saving = saveProxyChoice(store.settings(), store.secretStore(), proxy);
        co_await std::move(saving);
        out << "Proxy: " << proxyChoiceText(proxy) << '\n';
        co_return cli_exit::ok;
    } catch (const SecretStoreError& failure) {
        err << "Could not keep the proxy's password: " << failure.message()
            << ". Nothing was changed; give the proxy without its password, or open the secret store.\n";
    } catch (const std::exception& failure) {
        err << QString::fromUtf8(failure.what()).simplified() << '\n';
    }
    co_return cli_exit::failed;
}

namespace cli_verbs {

std::variant<CliCommand, CliUsageError> parseLimit(const QStringList& rest) {
    const QString verb = QStringLiteral("limit");
    CliCommand command;
    command.kind = Kind::limit;
    if (rest.size() % 2 != 0) {
        return usage(
            QStringLiteral("--up and --down each need a number of kB/s, such as 500 (0 for no limit)."),
            verb);
    }
    for (qsizetype i = 0; i < rest.size(); i += 2) {
        bool number = false;
        const qint64 value = rest[i + 1].toLongLong(&number);
        if (!number || value < 0 || value > 10'000'000) {
            return usage(
                QStringLiteral("%1 needs a number of kB/s, such as 500 (0 for no limit).").arg(rest[i]),
                verb);
        }
        if (rest[i] == QLatin1String("--up")) {
            command.up = value;
        } else if (rest[i] == QLatin1String("--down")) {
            command.down = value;
        } else {
            return usage(QStringLiteral("limit takes --up <kB/s> and --down <kB/s>."), verb);
        }
    }
    return command;
}

std::variant<CliCommand, CliUsageError> parseNetwork(const QStringList& rest) {
    CliCommand command;
    command.kind = Kind::network;
    if (rest.isEmpty()) {
        return command; // shows the choice
    }
    if (rest.size() == 2 && rest[0] == QLatin1String("--metered") &&
        (rest[1] == QLatin1String("allow") || rest[1] == QLatin1String("wait"))) {
        command.argument = rest[1];
        return command;
    }
    return usage(QStringLiteral("network takes --metered allow or --metered wait."),
                 QStringLiteral("network"));
}

std::variant<CliCommand, CliUsageError> parseProxy(const QStringList& rest) {
    const QString verb = QStringLiteral("proxy");
    CliCommand command;
    command.kind = Kind::proxy;
    if (rest.isEmpty()) {
        return command; // shows the choice
    }
    const QString& mode = rest.first();
    if ((mode == QLatin1String("system") || mode == QLatin1String("none")) && rest.size() == 1) {
        command.argument = mode;
        return command;
    }
    if (mode == QLatin1String("set")) {
        if (rest.size() != 2) {
            return usage(
                QStringLiteral("proxy set needs the proxy's address, such as http://proxy.example:3128."),
                verb);
        }
        auto parsed = parseProxyUrl(rest[1]);
        if (const QString* fault = std::get_if<QString>(&parsed)) {
            return usage(*fault, verb);
        }
        command.argument = rest[1];
        return command;
    }
    return usage(QStringLiteral("proxy takes system, none, or set <url>."), verb);
}

QCoro::Task<int> runNetwork(AgentController& controller, const CliCommand& command, QTextStream& out,
                            QTextStream& err, const CliAsk&) {
    auto changing = runNetworkCommand(controller, command, out, err);
    co_return co_await std::move(changing);
}

} // namespace cli_verbs

} // namespace quillbox
