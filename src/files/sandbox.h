#pragma once

#include "core/agent_model.h"
#include "core/errors.h"
#include "files/ignore_rules.h"
#include "files/path_rules.h"
#include "files/private_places.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {

// A path from the server was refused; the message names the path as it was sent.
class SandboxViolation : public Error {
public:
    using Error::Error;
};

class Sandbox;

// A path that the sandbox accepted. Only the sandbox makes one from a text; further ones are derived
// from it (its parent, a child by name), never leaving its root. It carries what the file system
// needs to reach the item from the root down (rooted.h) and the texts that results and messages use.
class SandboxedPath {
public:
    // The canonical form: what results and the index show.
    const QString& path() const noexcept { return path_; }
    // The path exactly as the server sent it, for refusals; a derived path keeps the text of the
    // path it was derived from (a refusal names what the server sent).
    const QString& requested() const noexcept { return requested_; }
    // The root that owns the path, in canonical form.
    const QString& root() const noexcept { return root_; }
    // The components below the root; none for the root itself.
    const QStringList& components() const noexcept { return components_; }
    bool isRootItself() const noexcept { return components_.isEmpty(); }
    // The last component; the whole path for a root.
    QString name() const;

    // The folder that holds the item (the root for an item directly inside it; a root's parent is
    // the root itself).
    SandboxedPath parent() const;
    // The item of that name inside this folder. The name must be one component: not empty, no
    // separator, not "." or "..", no NUL; anything else fails with SandboxViolation "Invalid name: ".
    SandboxedPath child(const QString& name) const;

    // The places that a walk to the item must not pass through (see rooted.h); none when the
    // sandbox knew of none.
    const std::shared_ptr<const PrivatePlaces>& privatePlaces() const noexcept { return places_; }

    friend bool operator==(const SandboxedPath& a, const SandboxedPath& b) {
        return a.root_ == b.root_ && a.components_ == b.components_;
    }

private:
    friend class Sandbox;
    SandboxedPath(const PathRules* rules, QString root, QStringList components, QString path,
                  QString requested, std::shared_ptr<const PrivatePlaces> places);

    const PathRules* rules_;
    std::shared_ptr<const PrivatePlaces> places_;
    QString root_;
    QStringList components_;
    QString path_;
    QString requested_;
};

// The one gate for every path that arrives from the server: it must be a full path inside one of
// the shared roots, not a system folder, not one of the agent's own ".quillbox" items, and not
// one of the private places (the agent's own folders, the credential places inside a root: the
// root may be such a place itself, but never lie inside one of the agent's own folders), judged
// by the identity of each folder on the way as well as by the text. Checks
// run on the canonical form (links resolved along the existing part, the missing tail kept), so
// "..", links and junctions cannot lead out of the roots. What it accepts is a SandboxedPath, which
// the file system is reached through from the root down (rooted.h): the check on the text decides
// the messages, the walk beneath the root at the time of use decides what is touched.
//
// Immutable after construction and shared by every component of one engine run.
class Sandbox {
public:
    // The roots are put through the canonical form once, here; a root that cannot be examined
    // keeps its normalised absolute form. Order and duplicates are kept. A root on a kernel pseudo
    // file system (/proc, /sys) stays in the list, but every path in it is refused as a system
    // folder.
    explicit Sandbox(const QStringList& roots, const PathRules& rules = nativePathRules(),
                     std::shared_ptr<const PrivatePlaces> places = currentPrivatePlaces());
    // The same with each root's share options, looked up by the root as given here: an item that
    // its root's ignore patterns exclude is refused exactly like a path outside the roots, and a
    // read-only root refuses every change (mustBeWritable).
    Sandbox(const QStringList& roots, const SharesByRoot& shares, const PathRules& rules = nativePathRules(),
            std::shared_ptr<const PrivatePlaces> places = currentPrivatePlaces());

    const QStringList& roots() const noexcept { return roots_; }
    const PathRules& rules() const noexcept { return *rules_; }
    const std::shared_ptr<const PrivatePlaces>& privatePlaces() const noexcept { return places_; }

    // A path inside a shared root; the root itself is allowed.
    SandboxedPath resolve(const QString& path) const;
    // A path strictly inside a shared root (never a root itself).
    SandboxedPath resolveChild(const QString& path) const;

    // Whether the path (used unchanged) is one of the roots under the comparison key.
    bool isRoot(const QString& path) const;
    // Whether a root lies directly inside the folder (used unchanged): only then can one of its
    // items be a root.
    bool holdsRoot(const QString& folder) const;
    // The first root, in configured order, that is or contains the path.
    std::optional<QString> rootOf(const QString& path) const;

    // The ignore patterns of a root (in canonical form, as roots() gives it); none for any other
    // path.
    const IgnoreRules& ignoreRulesOf(const QString& root) const;
    // Whether the (normalised) path lies inside a root whose patterns exclude it, or a folder above
    // it; `isFolder` as IgnoreRules::excludes takes it. Only the text is looked at: for decisions on
    // what to report, never as a check before a use.
    bool excludes(const QString& path, std::optional<bool> isFolder) const;
    // Whether the root (in canonical form) is shared read-only.
    bool isReadOnly(const QString& root) const;
    // Fails with SandboxViolation "This folder is shared read-only: <root>" when the path's root
    // does not let the server change it.
    void mustBeWritable(const SandboxedPath& path) const;

    // The platform's full-path test.
    static bool isFullPath(const QString& path);

private:
    // The canonical form: normalised and absolute, links resolved along the part of the path that
    // exists, the missing tail kept. A link whose target is gone is followed by its text. Nothing
    // when a link cannot be followed to its end (a loop): where it leads is unknown.
    std::optional<QString> _canonical(const QString& path) const;
    std::optional<QString> _canonical(const QString& path, int linkHops) const;
    bool _systemPath(const QString& canonical) const;

    const PathRules* rules_;
    QStringList roots_;
    QStringList rootKeys_;    // comparison keys of roots_
    QList<bool> kernelRoots_; // roots on a kernel pseudo file system (shared before that was refused)
    std::vector<IgnoreRules> ignoreRules_; // of roots_, in its order
    QList<bool> readOnlyRoots_;            // of roots_, in its order
    std::shared_ptr<const PrivatePlaces> places_;
    QList<bool> ownRoots_; // roots that are or lie inside one of the agent's own folders
};

// Refuses sharing a folder on a kernel pseudo file system (procfs, sysfs, devtmpfs, cgroup,
// debugfs and the like, judged by the file system's type): SandboxViolation "Cannot share a folder
// of a system file system (<type>): <folder>". A folder that cannot be examined passes; sharing it
// is harmless, since every use goes through the sandbox.
void checkShareable(const QString& folder);

} // namespace quillbox
