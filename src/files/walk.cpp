#include "files/walk.h"

#include "files/path_rules.h"

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace quillbox::files {

namespace {

// Links followed in one walk, as many as the Linux kernel follows in one path.
constexpr int maxLinks = 40;

} // namespace

QStringList stepsThroughLink(const PathRules& rules, const QString& root, const QString& linkPath,
                             const QString& target, const QStringList& rest, bool& fromRoot) {
    fromRoot = rules.isFullPath(target);
    if (!fromRoot) {
        return rules.split(target) + rest;
    }
    const QString inside = rules.relative(root, rules.normalize(target));
    if (inside.isEmpty()) {
        throw OutsideRoot(QStringLiteral("Open"), linkPath, EXDEV);
    }
    return (inside == QLatin1String(".") ? QStringList() : rules.split(inside)) + rest;
}

Place walkBeneath(const Folder& root, const QStringList& components, Walk how, const WalkSteps& steps) {
    const PathRules& rules = nativePathRules();
    // `chain` holds the folders from the root down to the current one.
    std::vector<std::shared_ptr<const Folder>> chain;
    chain.push_back(std::make_shared<const Folder>(root.duplicate()));
    QStringList todo = components;
    int links = 0;
    int retries = 0;
    while (!todo.isEmpty()) {
        const QString name = todo.takeFirst();
        const bool isLast = todo.isEmpty();
        if (name.isEmpty() || name == QLatin1String(".")) {
            continue;
        }
        if (name == QLatin1String("..")) {
            if (chain.size() == 1) {
                throw OutsideRoot(QStringLiteral("Open"), root.path(), EXDEV);
            }
            chain.pop_back();
            continue;
        }
        const Folder& current = *chain.back();
        const WalkSteps::Found found = steps.look(root, current, name, isLast);
        if (found == WalkSteps::Found::missing) {
            if (how.create) {
                try {
                    current.makeFolder(name);
                } catch (const TargetExists&) {
                    // made by someone else since the look: walk into it all the same
                }
                todo.prepend(name);
                continue;
            }
            if (isLast) {
                return {chain.back(), name};
            }
            throw FileSystemError(QStringLiteral("Open folder"), current.pathOf(name), ENOENT);
        }
        if (found == WalkSteps::Found::link && (!isLast || how.followLast)) {
            if (++links > maxLinks) {
                throw FileSystemError(QStringLiteral("Open"), current.pathOf(name), ELOOP);
            }
            bool fromRoot = false;
            todo = stepsThroughLink(rules, root.path(), current.pathOf(name), steps.linkTarget(current, name),
                                    todo, fromRoot);
            if (fromRoot) {
                chain.resize(1);
            }
            if (todo.isEmpty()) {
                return {chain.back(), QString()};
            }
            continue;
        }
        if (isLast) {
            return {chain.back(), name};
        }
        std::optional<Folder> opened = steps.open(root, current, name);
        if (!opened) {
            if (++retries > maxLinks) {
                throw FileSystemError(QStringLiteral("Open folder"), current.pathOf(name), ELOOP);
            }
            todo.prepend(name); // turned into a link since the look: walk it as one
            continue;
        }
        chain.push_back(std::make_shared<const Folder>(std::move(*opened)));
    }
    // The walk ended on a folder of the chain ("x/.." or a link to a folder above).
    return {chain.back(), QString()};
}

} // namespace quillbox::files
