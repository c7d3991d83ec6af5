#pragma once

#include "core/errors.h"
#include "core/path_rules.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {

// A path from the server was refused; the message names the path as it was sent.
class SandboxViolation : public Error {
public:
    using Error::Error;
};

// The one gate for every path that arrives from the server: it must be a full path inside one of
// the shared roots, not a system folder and not one of the agent's own ".quillbox" items. Checks
// run on the canonical form (links resolved along the existing part, the missing tail kept), so
// "..", links and junctions cannot lead out of the roots.
//
// Immutable after construction and shared by every component of one engine run.
class Sandbox {
public:
    // The roots are put through the canonical form once, here; a root that cannot be examined
    // keeps its normalised absolute form. Order and duplicates are kept.
    explicit Sandbox(const QStringList& roots, const PathRules& rules = nativePathRules());

    const QStringList& roots() const noexcept { return roots_; }
    const PathRules& rules() const noexcept { return *rules_; }

    // The canonical form of a path inside a shared root; the root itself is allowed.
    QString resolve(const QString& path) const;
    // The canonical form of a path strictly inside a shared root (never a root itself).
    QString resolveChild(const QString& path) const;

    // Whether the path (used unchanged) is one of the roots under the comparison key.
    bool isRoot(const QString& path) const;
    // The first root, in configured order, that is or contains the path.
    std::optional<QString> rootOf(const QString& path) const;

    // The platform's full-path test.
    static bool isFullPath(const QString& path);

    // The canonical form: normalised and absolute, links resolved along the part of the path that
    // exists, the missing tail kept. A link whose target is gone is followed by its text. Nothing
    // when a link cannot be followed to its end (a loop): where it leads is unknown.
    std::optional<QString> _canonical(const QString& path) const;

private:
    std::optional<QString> _canonical(const QString& path, int linkHops) const;

    const PathRules* rules_;
    QStringList roots_;
    QStringList rootKeys_; // comparison keys of roots_
};

} // namespace quillbox
