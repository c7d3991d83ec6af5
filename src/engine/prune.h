#pragma once

#include "files/sandbox.h"

#include <QStringList>
#include <cstdint>
#include <exception>
#include <stop_token>

// The "prune" command's work: removing the empty folders of a tree, on the caller's thread.
namespace quillbox {

struct PruneOutcome {
    std::int64_t count = 0; // folders removed
    // The removed folders the index must forget: only the topmost of each removed subtree, whose
    // removal takes everything below it from the index.
    QStringList removed;
    std::exception_ptr failure;
};

// Removes every folder below `start` that is empty or holds only folders that go, children before
// their parent, in listing order; links are never followed and no shared root is removed. Trees of
// any depth are walked from an explicit stack with a bounded number of open folders. What it
// removed stays in `outcome` when it fails (FileSystemError) or is stopped (DeferCommand).
void pruneEmptyFolders(const SandboxedPath& start, const Sandbox& sandbox, const std::stop_token& stop,
                       PruneOutcome& outcome);

} // namespace quillbox
