#pragma once

#include "devserver/command_queue.h"
#include "devserver/dev_server.h"
#include "devserver/devices.h"
#include "devserver/faults.h"
#include "devserver/index_store.h"
#include "devserver/pairing.h"
#include "devserver/transfers.h"

#include <atomic>

namespace pellomar::devserver {

// Everything the routes share. Each part guards itself; no route holds two of their locks at once,
// except the long poll, which asks the device registry from inside the command queue.
struct ServerState {
    explicit ServerState(ServerOptions serverOptions, std::filesystem::path staging)
        : options(std::move(serverOptions)),
          commands(CommandQueue::Options{options.lease, options.deferDelay}), transfers(std::move(staging)),
          loopback(isLoopbackHost(options.host)) {}

    ServerOptions options;
    PairingCodes pairing;
    DeviceRegistry devices;
    CommandQueue commands;
    IndexStore index;
    TransferStore transfers;
    FaultInjector faults;
    bool loopback;
    std::atomic<bool> stopping{false};
};

} // namespace pellomar::devserver
