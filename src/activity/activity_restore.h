#pragma once

#include "activity/activity_log.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <vector>

namespace quillbox {

// Whether the user may restore the record at `index` from this computer: a deletion that was
// done, of an item that no later record (a restore by the server or here) has put back.
bool isRestorable(const std::vector<ActivityRecord>& records, std::size_t index);

// The record of an id, if the log has one.
const ActivityRecord* findActivity(const std::vector<ActivityRecord>& records, const QString& id);

// Puts back what a recorded deletion moved to the trash, through the platform's trash over the
// shared roots, exactly like the server's "restore": the item's path must still lie inside one of
// `roots` (else SandboxViolation), and it returns at its path or at a free name next to it. The
// restore is recorded in `activity` (as done on this computer, or as failed) and gives where the
// item is now. Raises CommandFailure when the record is no deletion or the trash no longer holds
// the item. A running engine's watcher sees the item come back and updates the server's index.
QCoro::Task<QString> restoreDeletion(ActivityRecord deletion, QStringList roots, ActivityRecorder& activity);

} // namespace quillbox
