#include "files/sandbox.h"

#include "files/file_system.h"

#include <QDir>
#include <algorithm>

namespace quillbox {

namespace {

// The most links followed by hand in one canonical form (as many as the kernel allows).
constexpr int maxLinkHops = 40;

// Matched against the start of a component, so it covers ".quillbox-trash" as well as ".quillbox"
// itself.
const QString protectedPrefix = QStringLiteral(".quillbox");

} // namespace

SandboxedPath::SandboxedPath(const PathRules* rules, QString root, QStringList components, QString path,
                             QString requested, std::shared_ptr<const PrivatePlaces> places)
    : rules_(rules), places_(std::move(places)), root_(std::move(root)), components_(std::move(components)),
      path_(std::move(path)), requested_(std::move(requested)) {}

QString SandboxedPath::name() const {
    return components_.isEmpty() ? path_ : components_.back();
}

SandboxedPath SandboxedPath::parent() const {
    if (components_.isEmpty()) {
        return *this;
    }
    QStringList components = components_;
    components.removeLast();
    return SandboxedPath(rules_, root_, std::move(components), rules_->dirname(path_), requested_, places_);
}

SandboxedPath SandboxedPath::child(const QString& name) const {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0)) || name.contains(QLatin1Char('/')) || name.contains(rules_->separator())) {
        throw SandboxViolation(QStringLiteral("Invalid name: ") + name);
    }
    return SandboxedPath(rules_, root_, components_ + QStringList{name}, rules_->join(path_, name),
                         requested_, places_);
}

Sandbox::Sandbox(const QStringList& roots, const PathRules& rules,
                 std::shared_ptr<const PrivatePlaces> places)
    : Sandbox(roots, SharesByRoot(), rules, std::move(places)) {}

Sandbox::Sandbox(const QStringList& roots, const SharesByRoot& shares, const PathRules& rules,
                 std::shared_ptr<const PrivatePlaces> places)
    : rules_(&rules), places_(std::move(places)) {
    roots_.reserve(roots.size());
    rootKeys_.reserve(roots.size());
    const IgnoreRules::Case letterCase = rules.style() == PathRules::Style::windows
                                             ? IgnoreRules::Case::insensitive
                                             : IgnoreRules::Case::sensitive;
    for (const QString& root : roots) {
        const ShareOptions options = shares.value(root);
        ignoreRules_.emplace_back(options.excluded, letterCase);
        readOnlyRoots_.append(options.readOnly);
        QString absolute =
            rules.isFullPath(root) ? root : rules.join(QDir::toNativeSeparators(QDir::currentPath()), root);
        QString canonical = _canonical(absolute).value_or(rules.normalize(absolute));
        kernelRoots_.append(files::pseudoFileSystem(canonical).has_value());
        rootKeys_.append(rules.comparisonKey(canonical));
        ownRoots_.append(places_ && places_->ownFolderHolding(canonical) != nullptr);
        roots_.append(std::move(canonical));
    }
}

bool Sandbox::isFullPath(const QString& path) {
    return nativePathRules().isFullPath(path);
}

bool Sandbox::isRoot(const QString& path) const {
    const QString key = rules_->comparisonKey(path);
    return rootKeys_.contains(key);
}

bool Sandbox::holdsRoot(const QString& folder) const {
    const QString key = rules_->comparisonKey(folder);
    return std::any_of(rootKeys_.cbegin(), rootKeys_.cend(),
                       [&](const QString& rootKey) { return rules_->dirname(rootKey) == key; });
}

std::optional<QString> Sandbox::rootOf(const QString& path) const {
    const QString key = rules_->comparisonKey(rules_->normalize(path));
    for (qsizetype i = 0; i < roots_.size(); ++i) {
        const QString& rootKey = rootKeys_[i];
        if (key == rootKey) {
            return roots_[i];
        }
        // A shared prefix is not enough. With the root key "/home/a", "/home/ab" has "b" at index
        // 7 and fails, while "/home/a/x" has a separator there and passes. A root key that itself
        // ends in a separator, such as "/", has no separator after it to look for.
        if (key.size() > rootKey.size() && key.startsWith(rootKey) &&
            (rules_->isSeparator(rootKey.back()) || rules_->isSeparator(key[rootKey.size()]))) {
            return roots_[i];
        }
    }
    return std::nullopt;
}

const IgnoreRules& Sandbox::ignoreRulesOf(const QString& root) const {
    static const IgnoreRules none;
    const qsizetype index = roots_.indexOf(root);
    return index < 0 ? none : ignoreRules_[static_cast<std::size_t>(index)];
}

bool Sandbox::excludes(const QString& path, std::optional<bool> isFolder) const {
    const std::optional<QString> root = rootOf(path);
    if (!root) {
        return false;
    }
    const IgnoreRules& ignore = ignoreRulesOf(*root);
    if (ignore.isEmpty()) {
        return false;
    }
    const QString relative = rules_->relative(*root, rules_->normalize(path));
    if (relative.isEmpty() || relative == QLatin1String(".")) {
        return false;
    }
    return ignore.excludes(rules_->split(relative), isFolder);
}

bool Sandbox::isReadOnly(const QString& root) const {
    const qsizetype index = roots_.indexOf(root);
    return index >= 0 && readOnlyRoots_[index];
}

void Sandbox::mustBeWritable(const SandboxedPath& path) const {
    if (isReadOnly(path.root())) {
        throw SandboxViolation(QStringLiteral("This folder is shared read-only: ") + path.root());
    }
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
    // Climbs until something exists or the top is its own parent. If only "/r/a" exists,
    // "/r/a/new/x" leaves "/r/a" as the existing part and "new", "x" as the missing tail, kept in
    // order by prepending.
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
        // Hops 0 to 39 are followed and the next is given up, so two links that point at each
        // other end here instead of recursing forever.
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
        // A relative target counts from the real folder of the link. If "/r/l" leads to "/data/d",
        // the link "/r/l/x" with the text "../y" means "/data/y", not "/r/y".
        const std::optional<QString> folder = files::realPath(rules.dirname(existing));
        if (!folder) {
            return std::nullopt;
        }
        next = rules.join(*folder, target);
    }
    for (const QString& name : missing) {
        next = rules.join(next, name);
    }
    // The target may be missing or a link as well, so the joined text goes through the whole
    // process again.
    return _canonical(next, linkHops + 1);
}

bool Sandbox::_systemPath(const QString& canonical) const {
    // A system entry is refused unless a root that holds the path lies inside that entry itself
    // (a home under /var/home, a share under /srv): sharing it was the user's own choice.
    if (!rules_->isSystemPath(canonical)) {
        return false;
    }
    // Looks beyond the first root that holds the path: with "/var" listed before "/var/home/u",
    // the inner root can still allow a path that the outer one would not.
    for (const QString& root : roots_) {
        if (rules_->equalsOrIsWithin(root, canonical) && !rules_->isSystemPathFor(canonical, root)) {
            return false;
        }
    }
    return true;
}

SandboxedPath Sandbox::resolve(const QString& path) const {
    const PathRules& rules = *rules_;
    if (path.trimmed().isEmpty()) {
        throw SandboxViolation(QStringLiteral("Empty path"));
    }
    if (path.contains(QChar(0))) {
        throw SandboxViolation(QStringLiteral("Invalid path"));
    }
    if (!rules.isFullPath(path)) {
        throw SandboxViolation(QStringLiteral("Not a full path: ") + path);
    }
    std::optional<QString> canonical = _canonical(path);
    const std::optional<QString> root = canonical ? rootOf(*canonical) : std::nullopt;
    if (!root) {
        throw SandboxViolation(QStringLiteral("Path is outside the folders shared with Pellomar: ") + path);
    }
    const qsizetype rootIndex = roots_.indexOf(*root);
    if (_systemPath(*canonical) || kernelRoots_[rootIndex]) {
        throw SandboxViolation(rules.systemFolderMessage() + path);
    }
    if (ownRoots_[rootIndex]) {
        throw SandboxViolation(QStringLiteral("Protected path: ") + path);
    }
    const QString relative = rules.relative(*root, *canonical);
    QStringList components;
    if (relative != QLatin1String(".")) {
        components = rules.split(relative);
        QString reached = *root;
        for (const QString& component : components) {
            reached = rules.join(reached, component);
            if (component.startsWith(protectedPrefix) || (places_ && places_->placeAtOrOf(reached))) {
                throw SandboxViolation(QStringLiteral("Protected path: ") + path);
            }
        }
        // What the user keeps from the server is refused as if it lay outside the roots. An item
        // that does not exist yet counts as excluded if it would be as a file or as a folder.
        if (const IgnoreRules& ignore = ignoreRules_[static_cast<std::size_t>(rootIndex)];
            !ignore.isEmpty()) {
            std::optional<bool> isFolder;
            if (const files::Kind kind = files::kindOf(*canonical); kind != files::Kind::missing) {
                isFolder = kind == files::Kind::folder;
            }
            if (ignore.excludes(components, isFolder)) {
                throw SandboxViolation(QStringLiteral("Path is outside the folders shared with Pellomar: ") +
                                       path);
            }
        }
    }
    return SandboxedPath(rules_, *root, std::move(components), std::move(*canonical), path, places_);
}

SandboxedPath Sandbox::resolveChild(const QString& path) const {
    SandboxedPath resolved = resolve(path);
    // Tested on the canonical path, so "/r/a/.." counts as the root "/r". Another shared root
    // nested inside the owning one is refused too.
    if (isRoot(resolved.path())) {
        throw SandboxViolation(QStringLiteral("Cannot modify a shared root: ") + path);
    }
    return resolved;
}

// Judges the folder without a Sandbox; a root already on such a file system is handled in resolve
// through kernelRoots_.
void checkShareable(const QString& folder) {
    if (const std::optional<QString> type = files::pseudoFileSystem(folder)) {
        throw SandboxViolation(
            QStringLiteral("Cannot share a folder of a system file system (%1): %2").arg(*type, folder));
    }
}

} // namespace quillbox
