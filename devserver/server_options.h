#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pellomar::devserver {

// How a pellomar_devserver runs: where it listens, where it keeps its state and its timings.
struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8470; // 0: any free port
    // Where the server keeps its state (devices, pairing codes, index, activity, trash lists);
    // empty: a temporary folder, removed when the server ends.
    std::filesystem::path dataDir;
    // Where transfer contents are staged; empty: "staging" in the data folder. Staged files are
    // removed when the server ends.
    std::filesystem::path stagingDir;
    std::string workspaceName = "Pellomar Dev";
    // A delivered command without a result is offered again after this long.
    std::chrono::milliseconds lease = std::chrono::minutes(2);
    // A deferred command is offered again after this long.
    std::chrono::milliseconds deferDelay = std::chrono::seconds(10);
    // The longest that a long poll, a chunk fetch or an admin wait is held.
    std::chrono::milliseconds maxPollWait = std::chrono::seconds(60);
    // A device that holds no long poll counts as online this long after its latest request (an agent
    // starts its next poll as soon as one ends), and this long while it runs commands (it heartbeats
    // every 30 seconds meanwhile).
    std::chrono::milliseconds onlineAfterRequest = std::chrono::seconds(10);
    std::chrono::milliseconds onlineWhileBusy = std::chrono::seconds(45);
    // The chunk size of the transfers that the server starts.
    std::int64_t chunkSize = 1 << 20;
    // Threads that serve requests; every held long poll keeps one busy.
    std::size_t threads = 64;
};

} // namespace pellomar::devserver
