#pragma once

#include "devserver/activity_log.h"
#include "devserver/command_queue.h"
#include "devserver/database.h"
#include "devserver/dev_server.h"
#include "devserver/devices.h"
#include "devserver/faults.h"
#include "devserver/index_store.h"
#include "devserver/pairing.h"
#include "devserver/transfers.h"
#include "devserver/trash_list.h"

#include <atomic>

namespace pellomar::devserver {

// Everything the routes share. Each part guards itself; no route holds two of their locks at once,
// except the long poll, which asks the device registry from inside the command queue. The database
// is reached from inside any of them, and reaches none of them.
struct ServerState {
    ServerState(ServerOptions serverOptions, const std::filesystem::path& databaseFile,
                std::filesystem::path staging)
        : options(std::move(serverOptions)), database(databaseFile), pairing(database), devices(database),
          commands(database, CommandQueue::Options{options.lease, options.deferDelay}), index(database),
          trash(database), activity(database), transfers(std::move(staging)),
          loopback(isLoopbackHost(options.host)) {}

    ServerOptions options;
    Database database;
    PairingCodes pairing;
    DeviceRegistry devices;
    CommandQueue commands;
    IndexStore index;
    TrashList trash;
    ActivityLog activity;
    TransferStore transfers;
    FaultInjector faults;
    bool loopback;
    std::atomic<bool> stopping{false};
};

} // namespace pellomar::devserver
