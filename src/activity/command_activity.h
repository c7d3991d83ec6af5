#pragma once

#include "activity/activity_log.h"
#include "core/agent_model.h"

#include <exception>

namespace quillbox {

// The activity record of a command as it starts: its type, the paths its payload names (the
// source and, for moves, copies and downloads, the target) and the size of a transfer. Values of
// the wrong type are left out; nothing else of the payload is kept.
ActivityRecord commandActivity(const AgentCommand& command);

// Completes a command's record with its result: where the item ended up, the entry a deletion
// went to, how many previews were made, how many folders a prune removed, a download's size.
void commandDone(ActivityRecord& record, const Json& result);

// Completes a command's record with why it did not run: deferred for a DeferCommand, failed with
// the failure's text for anything else.
void commandNotDone(ActivityRecord& record, const std::exception_ptr& failure);

} // namespace quillbox
