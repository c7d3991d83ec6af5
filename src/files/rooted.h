#pragma once

#include "files/file_system.h"
#include "files/sandbox.h"

#include <functional>
#include <optional>
#include <string_view>

// Reaching a sandboxed path on the file system: its root is opened (no link may lie along the
// root's own path) and the components are walked beneath it (file_system.h), at the time of use.
// A check on the path's text followed by a use of the same text would let a link swapped in
// between lead anywhere; this walk either reaches what lies beneath the root now or fails. A walk
// that would leave the root is the sandbox's refusal of the path as it was sent.
//
// The root is opened anew for every walk rather than held for an engine's run: a held root would
// keep a removable drive busy (it could not be unmounted), and a root folder that the user renamed
// away or unplugged must read as missing, as its path says.
namespace quillbox::rooted {

// Walks to the item: the folder that holds it and its name, or the root itself (empty name).
files::Place locate(const SandboxedPath& path, files::Walk how = {});

// The item's details; a link at the last component is not followed. Nothing when nothing is there
// (or a folder on the way is missing).
std::optional<files::Details> details(const SandboxedPath& path);
files::Kind kindOf(const SandboxedPath& path);

// The folder at the path (a link inside the root that stays inside it is followed).
files::Folder openFolder(const SandboxedPath& path);
// The regular file at the path, for reading; anything else is refused without being opened.
files::File openFile(const SandboxedPath& path);
// The folder at the path, created with any missing folders on the way; an existing folder is fine.
files::Folder makeFolders(const SandboxedPath& path);

// A seam for tests: `hook` (when set) is called with the name of the point at every checkpoint,
// on whatever thread reaches it. Commands call checkpoint() between the sandbox's check of a path
// and its first use, so a test can change the file system exactly there.
void setCheckpointHook(std::function<void(std::string_view point)> hook);
void checkpoint(std::string_view point);

} // namespace quillbox::rooted
