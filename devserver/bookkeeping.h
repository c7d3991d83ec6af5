#pragma once

#include "devserver/server_state.h"

namespace pellomar::devserver {

// What the server keeps up to date from what devices report, besides the reports themselves.

// A heartbeat arrived: folders that the device no longer shares leave the index at once, and the
// device's activity says which folders it started and stopped sharing. `before` is what the device
// reported the time before.
void rootsReported(ServerState& state, const Device& device, const std::vector<RootState>& before,
                   SystemTime now);

// A command finished: a delete adds what it removed to the trash list, a restore that brought an
// item back (or found it gone) takes the item off the list.
void commandFinished(ServerState& state, const Command& command);

// The device's trash list without the items that came back by other ways than the server's restore
// (restored on the computer itself): the index holds the item's path again with the size and the
// modification time that it had when it was deleted. Those leave the list for good.
std::vector<TrashItem> trashStillThere(ServerState& state, const std::string& deviceId);

} // namespace pellomar::devserver
