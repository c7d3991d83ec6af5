#pragma once

#include "files/file_system.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {
class PathRules;
}

// The walk beneath a root (files::Folder::locate), written once over the few steps each platform
// gives in its file_system.cpp.
namespace quillbox::files {

// What one platform does at each component of the walk, over its own calls.
class WalkSteps {
public:
    enum class Found { missing, link, other };

    virtual ~WalkSteps() = default;

    // What stands at `name` in `current`, a link not followed. `last` says the name is the walk's
    // last component (Windows checks the final path of that item beneath `root` here). Fails with
    // FileSystemError for anything but a missing item, OutsideRoot when it lies outside.
    virtual Found look(const Folder& root, const Folder& current, const QString& name, bool last) const = 0;
    // The target of the link at `name`, as a path text of the platform's rules.
    virtual QString linkTarget(const Folder& current, const QString& name) const = 0;
    // The folder at `name`; nothing when a link stands there now (one was swapped in since the look).
    // FileSystemError when it cannot be opened, OutsideRoot when what opened lies outside `root`.
    virtual std::optional<Folder> open(const Folder& root, const Folder& current,
                                       const QString& name) const = 0;
};

// Walks `components` beneath `root` component by component, as Folder::locate describes: ".."
// never goes above the root, links are followed only while they stay beneath it (at most 40 in
// one walk), missing folders are made with `how.create`.
Place walkBeneath(const Folder& root, const QStringList& components, Walk how, const WalkSteps& steps);

// The walk met a link at `linkPath` whose target text is `target`: the components to walk next,
// `rest` after them. A full target must name the root (`root`, canonical) or a place below it
// (OutsideRoot otherwise) and sets `fromRoot`: the walk goes on from the root. A relative one goes
// on from the link's folder.
QStringList stepsThroughLink(const PathRules& rules, const QString& root, const QString& linkPath,
                             const QString& target, const QStringList& rest, bool& fromRoot);

} // namespace quillbox::files
