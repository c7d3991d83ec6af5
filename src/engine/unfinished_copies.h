#pragma once

#include "activity/activity_log.h"
#include "files/copy_journal.h"
#include "files/sandbox.h"

#include <QString>
#include <memory>
#include <vector>

namespace quillbox {

// Deals with what copies and moves that an earlier program did not finish left in the shared
// folders (their entries in the journal): a copy or a move cut short while it copied loses the
// part it made, so the source stays the only one and the command can run again; a move cut short
// while it deleted its source keeps everything, as the target is complete. Either way the user
// learns of it: one activity record per entry. Entries whose target lies in a shared folder that is
// missing now wait for a later start; those outside the shared folders are dropped. Runs on the
// caller's thread (file work: a worker's).
std::vector<ActivityRecord> cleanUnfinishedCopies(CopyJournal& journal, const Sandbox& sandbox);

// The copy journal of a program that runs the engine (the background program, or the window when
// it runs the engine itself), beside the activity log in the agent's own folder `activityDir`:
// both keep the same file, so the next start of either cleans up after the other. A program makes
// one and hands it to each engine it starts, so an engine that starts while the copies of the one
// before it are still being cut short never takes them for a crash's.
std::shared_ptr<CopyJournal> programCopyJournal(const QString& activityDir);

} // namespace quillbox
