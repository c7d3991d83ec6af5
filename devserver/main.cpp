// pellomar_devserver: a development server for Quillbox. It answers the agent API, serves a small
// dashboard and an admin API for tests and scripts. Its state lives in a data folder.
#include "devserver/dev_server.h"

#include <QCoreApplication>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>

using pellomar::devserver::DevServer;
using pellomar::devserver::ServerOptions;

namespace {

// Goes to standard output for --help and to standard error after a bad command line. The defaults
// quoted here are plain text, not taken from ServerOptions, so a default that changes there must
// be changed here by hand.
constexpr auto usage = R"(Usage: pellomar_devserver [options]

A development server for Quillbox: the agent API, a dashboard page and an admin API.
There are no user accounts. Not for production use.

Options:
  --listen HOST:PORT     address to listen on (default 127.0.0.1:8470; port 0 picks a free one)
  --data DIR             folder that keeps the server's state across restarts: devices, pairing
                         codes, index, activity, trash lists (default: a temporary folder, removed
                         at exit)
  --staging-dir DIR      folder for staged transfers (default: "staging" in the data folder);
                         staged files are removed at exit
  --workspace NAME       workspace name given to paired devices (default "Pellomar Dev")
  --lease SECONDS        re-offer a delivered command without a result after this long (default 120)
  --defer-retry SECONDS  re-offer a deferred command after this long (default 10)
  --help                 show this text
  --version              show the version
)";

// A mistake in the command line. It does not derive from std::exception, so the handlers around
// std::stoi cannot swallow it; main catches it by its own type and prints the message above the
// usage text.
struct Failure {
    std::string message;
};

// Reads a whole number of seconds; the option's name serves just for the message. When std::stoi
// throws, on text without digits or a number too large for an int, value keeps its -1 and the
// range check below refuses it.
int seconds(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    int value = -1;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
    }
    // Comparing the count of characters read with the length catches trailing text: "10s" gives 10
    // with 2 of 3 characters used, and is refused. 86400 passes, 0 and 86401 do not.
    if (used != text.size() || value < 1 || value > 86400) {
        throw Failure{option + " needs a number of seconds from 1 to 86400"};
    }
    return value;
}

// Splits HOST:PORT and writes to the options after both halves have passed, so a failure leaves
// them as they were.
void parseListen(const std::string& text, ServerOptions& options) {
    std::string host;
    std::string port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. In
    // "[::1]:8470" the "]:" is at index 4, so the host is the 3 characters from index 1, "::1",
    // and the port starts at index 6.
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("]:");
        if (end == std::string::npos) {
            throw Failure{"--listen needs HOST:PORT, for example 127.0.0.1:8470 or [::1]:8470"};
        }
        host = text.substr(1, end - 1);
        port = text.substr(end + 2);
    } else {
        // Without brackets the last colon splits the text, so whatever precedes it, other colons
        // included, is the host.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            throw Failure{"--listen needs HOST:PORT, for example 127.0.0.1:8470"};
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::size_t used = 0;
    int number = -1;
    try {
        number = std::stoi(port, &used);
    } catch (const std::exception&) {
    }
    // An empty port gets past the length comparison, since 0 characters used equals a size of 0,
    // but is stopped by the -1 that number still holds. Port 0 is let through on purpose: it asks
    // for a free port.
    if (host.empty() || used != port.size() || number < 0 || number > 65535) {
        throw Failure{"--listen needs HOST:PORT with a port from 0 to 65535"};
    }
    options.host = host;
    options.port = number;
}

// Gives nothing when --help or --version has already printed its answer, which main turns into
// exit code 0. Arguments are taken from left to right, so a repeated option keeps its last value,
// and a bad value ahead of --help fails before the help is reached.
std::optional<ServerOptions> parse(int argc, char** argv) {
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            return std::nullopt;
        }
        if (option == "--version") {
            std::cout << "pellomar_devserver " << PELLOMAR_DEVSERVER_VERSION << "\n";
            return std::nullopt;
        }
        // The options without a value are dealt with above, so what is left needs one more
        // argument. When there is none, a known option is told that its value is missing, and
        // another word is called unknown instead.
        if (i + 1 >= argc) {
            throw Failure{option == "--listen" || option == "--data" || option == "--staging-dir" ||
                                  option == "--workspace" || option == "--lease" || option == "--defer-retry"
                              ? option + " needs a value"
                              : "Unknown option: " + option};
        }
        // Moves past the value too, whatever it looks like: in "--workspace --lease" the workspace
        // is named "--lease".
        const std::string value = argv[++i];
        if (option == "--listen") {
            parseListen(value, options);
        } else if (option == "--data") {
            if (value.empty()) {
                throw Failure{"--data needs a folder"};
            }
            options.dataDir = value;
        } else if (option == "--staging-dir") {
            options.stagingDir = value;
        } else if (option == "--workspace") {
            if (value.empty()) {
                throw Failure{"--workspace needs a name"};
            }
            options.workspaceName = value;
        } else if (option == "--lease") {
            options.lease = std::chrono::seconds(seconds(option, value));
        } else if (option == "--defer-retry") {
            options.deferDelay = std::chrono::seconds(seconds(option, value));
        } else {
            throw Failure{"Unknown option: " + option};
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // Qt SQL loads its SQLite driver as a plugin, which needs an application object; no event loop runs.
    QCoreApplication application(argc, argv);
    std::optional<ServerOptions> options;
    try {
        options = parse(argc, argv);
    } catch (const Failure& failure) {
        std::cerr << "pellomar_devserver: " << failure.message << "\n\n" << usage;
        // Exit code 2 marks a bad command line and 1 a server that could not start, so a script
        // can tell them apart.
        return 2;
    }
    if (!options) {
        return 0;
    }

    // Signals are taken by sigwait below, never by a server thread: block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, which is why the order matters. A signal that arrives while
    // the server is still starting stays pending and is picked up by sigwait later.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection that the client has closed would otherwise end the whole process;
    // with SIGPIPE ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    DevServer server(*options);
    try {
        server.start();
    } catch (const std::exception& error) {
        std::cerr << "pellomar_devserver: " << error.what() << "\n";
        return 1;
    }

    std::cout << "pellomar_devserver: a DEVELOPMENT server for Quillbox. There are no user accounts and the\n"
                 "admin API has no password. Do not use it for anything real.\n"
              << "Dashboard:      " << server.url() << "/\n"
              << "Agent API:      " << server.url() << "  (PELLOMAR_SERVER_URL=" << server.url() << ")\n"
              << "Admin API:      " << server.url() << "/api/admin/\n"
              << "State:          " << server.dataDir().string()
              << (options->dataDir.empty() ? " (temporary: removed at exit; --data DIR keeps it)" : "")
              << "\n"
              << "Staged files:   " << server.stagingDir().string() << "\n";
    if (!server.loopbackOnly()) {
        std::cout << "WARNING: listening on " << options->host
                  << ", not on loopback: anyone who can reach this address can use the admin API to read,\n"
                     "change and delete files on every paired device.\n";
    }
    // std::endl flushes this line and the ones above it, so a script that reads the output through
    // a pipe sees them at once and not when a buffer fills up.
    std::cout << "Listening on " << server.url() << std::endl;

    int received = 0;
    // The main thread sleeps here until SIGINT or SIGTERM. No signal handler runs, so what follows
    // is ordinary code that may use streams and stop the server without the limits that apply
    // inside a handler.
    sigwait(&stopSignals, &received);
    std::cout << "pellomar_devserver: stopping (" << strsignal(received) << ")" << std::endl;
    server.stop();
    return 0;
}
