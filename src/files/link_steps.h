#pragma once

#include <QString>
#include <QStringList>

namespace quillbox {
class PathRules;
}

// For the platforms' walks beneath a root (files::Folder::locate).
namespace quillbox::files {

// The walk met a link at `linkPath` whose target text is `target`: the components to walk next,
// `rest` after them. A full target must name the root (`root`, canonical) or a place below it
// (OutsideRoot otherwise) and sets `fromRoot`: the walk goes on from the root. A relative one goes
// on from the link's folder.
QStringList stepsThroughLink(const PathRules& rules, const QString& root, const QString& linkPath,
                             const QString& target, const QStringList& rest, bool& fromRoot);

} // namespace quillbox::files
