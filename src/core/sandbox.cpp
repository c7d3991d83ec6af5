/*
 * Decides whether a path may be used, by where it really leads rather than how it is written. The
 * constructor brings each root into canonical form, and resolve() does the same to a requested
 * path before rootOf() looks for the root containing it. Paths outside the roots, system paths and
 * protected names end in a SandboxViolation. Callers should go on with the returned path, since
 * that is the one checked. The answer reflects the links on disk at the time of the call.
 */
#include "core/sandbox.h"

#include "core/file_system.h"

#include <QDir>

namespace quillbox {

namespace {

// The most links followed by hand in one canonical form (as many as the kernel allows).
constexpr int maxLinkHops = 40;

// Compared as a prefix, so ".quillbox-old" is covered as well as ".quillbox".
const QString protectedPrefix = QStringLiteral(".quillbox");

} // namespace

Sandbox::Sandbox(const QStringList& roots, const PathRules& rules) : rules_(&rules) {
    roots_.reserve(roots.size());
    rootKeys_.reserve(roots.size());
    for (const QString& root : roots) {
        QString absolute =
            rules.isFullPath(root) ? root : rules.join(QDir::toNativeSeparators(QDir::currentPath()), root);
        // Roots take the same canonical form as the paths checked later; a root reached through a
        // link would otherwise match nothing. rootKeys_[i] always belongs to roots_[i].
        QString canonical = _canonical(absolute).value_or(rules.normalize(absolute));
        rootKeys_.append(rules.comparisonKey(canonical));
        roots_.append(std::move(canonical));
    }
}

bool Sandbox::isFullPath(const QString& path) {
    return nativePathRules().isFullPath(path);
}

bool Sandbox::isRoot(const QString& path) const {
    // The path is not normalized here, so callers should pass a canonical one.
    const QString key = rules_->comparisonKey(path);
    return rootKeys_.contains(key);
}

std::optional<QString> Sandbox::rootOf(const QString& path) const {
    const QString key = rules_->comparisonKey(rules_->normalize(path));
    for (qsizetype i = 0; i < roots_.size(); ++i) {
        const QString& rootKey = rootKeys_[i];
        if (key == rootKey) {
            return roots_[i];
        }
        // A plain prefix is not enough: "/data" must not contain "/database". Either the root
        // itself ends in a separator, as "/" does, or one must follow it in the key.
        if (key.size() > rootKey.size() && key.startsWith(rootKey) &&
            (rules_->isSeparator(rootKey.back()) || rules_->isSeparator(key[rootKey.size()]))) {
            return roots_[i];
        }
    }
    return std::nullopt;
}

std::optional<QString> Sandbox::_canonical(const QString& path) const {
    return _canonical(path, 0);
}

std::optional<QString> Sandbox::_canonical(const QString& path, int linkHops) const {
    const PathRules& rules = *rules_;
    if (path.contains(QChar(0))) {
        return std::nullopt; // names nothing the file system could find
    }
    const QString absolute = rules.normalize(
        rules.isFullPath(path) ? path : rules.join(QDir::toNativeSeparators(QDir::currentPath()), path));

    // The deepest part of the path that exists (a link counts, whatever its target).
    QString existing = absolute;
    QStringList missing;
    // For "/data/new/a.txt" with only "/data" present, `existing` ends as "/data" and `missing` as
    // "new", "a.txt". The loop also stops at the top, where a path is its own parent.
    while (files::kindOf(existing) == files::Kind::missing) {
        const QString parent = rules.dirname(existing);
        if (parent == existing) {
            break;
        }
        missing.prepend(rules.basename(existing));
        existing = parent;
    }

    const auto appendMissing = [&](QString base) {
        for (const QString& name : missing) {
            base = rules.join(base, name);
        }
        return rules.normalize(base);
    };

    if (const std::optional<QString> real = files::realPath(existing)) {
        return appendMissing(*real);
    }
    if (files::kindOf(existing) != files::Kind::link) {
        // Nothing to resolve (not even the drive is there) or no rights to: the path as written.
        return absolute;
    }
    // A link that leads nowhere (yet). Where it leads is decided by its text, not by its name:
    // whatever is created through it lands at the target.
    if (linkHops >= maxLinkHops) {
        return std::nullopt;
    }
    QString target;
    try {
        target = files::readLink(existing);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
    QString next;
    if (rules.isFullPath(target)) {
        next = target;
    } else {
        // A relative target counts from the real folder of the link, so any links on the way to it
        // are resolved first.
        const std::optional<QString> folder = files::realPath(rules.dirname(existing));
        if (!folder) {
            return std::nullopt;
        }
        next = rules.join(*folder, target);
    }
    for (const QString& name : missing) {
        next = rules.join(next, name);
    }
    // The target may pass through further links, so it starts over from the top; the hop count
    // ends a circle of links.
    return _canonical(next, linkHops + 1);
}

QString Sandbox::resolve(const QString& path) const {
    const PathRules& rules = *rules_;
    if (path.trimmed().isEmpty()) {
        throw SandboxViolation(QStringLiteral("Empty path"));
    }
    if (!rules.isFullPath(path)) {
        throw SandboxViolation(QStringLiteral("Not a full path: ") + path);
    }
    const std::optional<QString> canonical = _canonical(path);
    const std::optional<QString> root = canonical ? rootOf(*canonical) : std::nullopt;
    if (!root) {
        throw SandboxViolation(QStringLiteral("Path is outside the folders shared with Pellomar: ") + path);
    }
    if (rules.isSystemPath(*canonical)) {
        throw SandboxViolation(rules.systemFolderMessage() + path);
    }
    const QString relative = rules.relative(*root, *canonical);
    if (relative == QLatin1String(".")) {
        return *canonical;
    }
    // Only components below the root are tested, so a protected name in the path of the root
    // itself does not block it.
    for (const QString& component : rules.split(relative)) {
        if (component.startsWith(protectedPrefix)) {
            throw SandboxViolation(QStringLiteral("Protected path: ") + path);
        }
    }
    return *canonical;
}

QString Sandbox::resolveChild(const QString& path) const {
    QString canonical = resolve(path);
    // A root passes resolve() for reading, but operations that change the entry itself must not
    // hit it. This works on the canonical path, so a link to a root is refused too.
    if (isRoot(canonical)) {
        throw SandboxViolation(QStringLiteral("Cannot modify a shared root: ") + path);
    }
    return canonical;
}

} // namespace quillbox
