#pragma once

#include "core/json.h"
#include "files/sandbox.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {

// What each file command asks for, read from its payload. A path is read and put through the
// sandbox before the next key is read, so a payload with several faults fails on the first of
// them, in the order below; nothing is touched while a request is read.

// "list": a path, or every root for "*"; recursive only when the payload says true.
struct ListRequest {
    std::optional<SandboxedPath> path; // nothing: every root
    bool recursive = false;
    static ListRequest read(const Json& payload, const Sandbox& sandbox);
};

// "thumbnails": the paths as sent (text items only, at most `maxPaths`) and the clamped size.
struct ThumbnailsRequest {
    static constexpr int maxPaths = 24;
    static constexpr int defaultSize = 256;
    static constexpr int smallestSize = 64;
    static constexpr int largestSize = 512;

    QStringList paths;
    int size = defaultSize;
    static ThumbnailsRequest read(const Json& payload);
};

// "prune" (a root may be pruned), "mkdir" and "delete" (never a root): one path.
struct PathRequest {
    SandboxedPath path;
    static PathRequest read(const Json& payload, const Sandbox& sandbox);      // resolve
    static PathRequest readChild(const Json& payload, const Sandbox& sandbox); // resolveChild
};

// "rename": the item and where the new name puts it, beside it.
struct RenameRequest {
    SandboxedPath source;
    SandboxedPath target;
    QString newName;
    static RenameRequest read(const Json& payload, const Sandbox& sandbox);
};

// "move" and "copy": from and to; a whole root may be copied but never moved.
struct FromToRequest {
    SandboxedPath from;
    SandboxedPath to;
    static FromToRequest readMove(const Json& payload, const Sandbox& sandbox);
    static FromToRequest readCopy(const Json& payload, const Sandbox& sandbox);
};

// "restore": the path as the trash knows it and, when the server has it, the trash entry.
struct RestoreRequest {
    SandboxedPath path;
    std::optional<QString> trashedAs;
    static RestoreRequest read(const Json& payload, const Sandbox& sandbox);
};

} // namespace quillbox
