#include "files/path_rules.h"

#include <QRegularExpression>
#include <QSet>

namespace quillbox {

namespace {

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

bool isWinSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Compared against the lower-cased name directly below a drive root.
const QSet<QString>& windowsSystemNames() {
    static const QSet<QString> names{
        QStringLiteral("windows"),
        QStringLiteral("program files"),
        QStringLiteral("program files (x86)"),
        QStringLiteral("programdata"),
        QStringLiteral("$recycle.bin"),
        QStringLiteral("system volume information"),
        QStringLiteral("recovery"),
        QStringLiteral("config.msi"),
        QStringLiteral("perflogs"),
        QStringLiteral("msocache"),
        QStringLiteral("$winreagent"),
        QStringLiteral("$sysreset"),
        QStringLiteral("$windows.~bt"),
        QStringLiteral("$windows.~ws"),
        QStringLiteral("pagefile.sys"),
        QStringLiteral("hiberfil.sys"),
        QStringLiteral("swapfile.sys"),
        QStringLiteral("dumpstack.log"),
        QStringLiteral("dumpstack.log.tmp"),
    };
    return names;
}

// Compared exactly against the first component below "/".
const QSet<QString>& posixSystemNames() {
    // The lookup keeps the case, so "/Etc" is no system path. Adding a name shorter than 3 or
    // longer than 6 characters also needs the length limits in isPosixSystemPath() changed, or it
    // is never looked up.
    static const QSet<QString> names{
        QStringLiteral("bin"),  QStringLiteral("boot"),  QStringLiteral("dev"),   QStringLiteral("etc"),
        QStringLiteral("lib"),  QStringLiteral("lib32"), QStringLiteral("lib64"), QStringLiteral("libx32"),
        QStringLiteral("opt"),  QStringLiteral("proc"),  QStringLiteral("run"),   QStringLiteral("sbin"),
        QStringLiteral("snap"), QStringLiteral("srv"),   QStringLiteral("sys"),   QStringLiteral("usr"),
        QStringLiteral("var"),
    };
    return names;
}

} // namespace

bool PathRules::isFullPath(const QString& path) const {
    if (style_ == Style::posix) {
        return path.startsWith(QLatin1Char('/'));
    }
    // ^(?:[A-Za-z]:[\\/]|\\\\[^\\/]+[\\/])
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == QLatin1Char(':') &&
        isWinSeparator(path[2])) {
        return true;
    }
    if (path.size() >= 4 && path[0] == QLatin1Char('\\') && path[1] == QLatin1Char('\\')) {
        qsizetype i = 2;
        while (i < path.size() && !isWinSeparator(path[i])) {
            ++i;
        }
        // Both halves are needed: i > 2 demands a server name, and i < size demands the separator
        // behind it. "\\srv\" stops at index 5 of 6 characters and passes; "\\srv" runs to its end
        // and fails.
        return i > 2 && i < path.size();
    }
    return false;
}

qsizetype PathRules::rootLength(const QString& path) const {
    if (path.isEmpty()) {
        return 0;
    }
    if (style_ == Style::posix) {
        return path[0] == QLatin1Char('/') ? 1 : 0;
    }
    if (path[0] == QLatin1Char('/')) {
        return 1;
    }
    if (path[0] == QLatin1Char('\\')) {
        if (path.size() < 2 || path[1] != QLatin1Char('\\')) {
            return 1;
        }
        // A network share: the server and the share name are part of the root.
        qsizetype index = 2;
        // Counts separators from behind the leading pair and stops on the second, which stays
        // outside the root: "\\srv\share\x" gives 11. With fewer than two the whole text is the
        // root, so "\\srv" gives 5.
        for (int separators = 0; index < path.size(); ++index) {
            if (isWinSeparator(path[index]) && ++separators == 2) {
                break;
            }
        }
        return index;
    }
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == QLatin1Char(':') &&
        isWinSeparator(path[2])) {
        return 3;
    }
    return 0;
}

bool PathRules::isNormalForm(const QString& path, qsizetype rootLen) const {
    if (path.isEmpty()) {
        return false;
    }
    const bool windows = style_ == Style::windows;
    const QStringView root = QStringView(path).left(rootLen);
    if (windows && root.contains(QLatin1Char('/'))) {
        return false;
    }
    const QStringView rest = QStringView(path).mid(rootLen);
    if (rest.isEmpty()) {
        return rootLen > 0;
    }
    if (rootLen > 0 && !isSeparator(root.back())) {
        return false; // the parts follow a separator that normalize puts in itself
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !isSeparator(rest[i])) {
            continue;
        }
        if (i < rest.size() && windows && rest[i] == QLatin1Char('/')) {
            return false;
        }
        const QStringView part = rest.mid(start, i - start);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            return false;
        }
        start = i + 1;
    }
    return true;
}

QString PathRules::normalize(const QString& path) const {
    const qsizetype rootLen = rootLength(path);
    if (isNormalForm(path, rootLen)) {
        return path;
    }
    QString root = path.left(rootLen);
    if (style_ == Style::windows) {
        root.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    QList<QStringView> parts;
    const QStringView rest = QStringView(path).mid(rootLen);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !isSeparator(rest[i])) {
            continue;
        }
        const QStringView part = rest.mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty() && parts.last() != QLatin1String("..")) {
                parts.removeLast();
            } else if (root.isEmpty()) {
                parts.append(part);
            }
            continue;
        }
        parts.append(part);
    }
    if (parts.isEmpty()) {
        return root.isEmpty() ? QStringLiteral(".") : root;
    }
    QString result = root;
    result.reserve(path.size());
    const QChar sep = separator();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!result.isEmpty() && !isSeparator(result.back())) {
            result.append(sep);
        }
        result.append(parts[i]);
    }
    return result;
}

QString PathRules::comparisonKey(const QString& path) const {
    return style_ == Style::windows ? path.toLower() : path;
}

bool PathRules::same(const QString& a, const QString& b) const {
    if (style_ == Style::posix) {
        return a == b;
    }
    return a.toLower() == b.toLower();
}

bool PathRules::isWithin(const QString& folder, const QString& path) const {
    const QString f = comparisonKey(normalize(folder));
    const QString p = comparisonKey(normalize(path));
    // A path of equal or shorter length cannot lie strictly inside, and ruling it out here also
    // keeps p[f.size()] below in range.
    if (p.size() <= f.size() || !p.startsWith(f)) {
        return false;
    }
    if (f == QLatin1String(".")) {
        return false;
    }
    // A common prefix is not enough: for "/home/me" the path "/home/me2/x" has "2" at index 8 and
    // fails, while "/home/me/x" has the separator there. A normalised folder that ends with a
    // separator is a root, where the prefix already ends at a boundary.
    return isSeparator(f.back()) || isSeparator(p[f.size()]);
}

bool PathRules::equalsOrIsWithin(const QString& folder, const QString& path) const {
    return comparisonKey(normalize(folder)) == comparisonKey(normalize(path)) || isWithin(folder, path);
}

QString PathRules::join(const QString& folder, const QString& name) const {
    if (folder.isEmpty()) {
        return name;
    }
    if (isSeparator(folder.back())) {
        return folder + name;
    }
    QString result;
    result.reserve(folder.size() + 1 + name.size());
    result.append(folder).append(separator()).append(name);
    return result;
}

QString PathRules::dirname(const QString& path) const {
    const qsizetype root = rootLength(path);
    qsizetype end = path.size();
    while (end > root && isSeparator(path[end - 1])) {
        --end;
    }
    // In "/a//b/" the end has moved back to 5 and i stops at 3; the loop further down then skips
    // the doubled separator, and the result is "/a".
    qsizetype i = end - 1;
    while (i >= root && !isSeparator(path[i])) {
        --i;
    }
    if (end <= root || i < root) {
        return root > 0 ? path.left(root) : QStringLiteral(".");
    }
    while (i > root && isSeparator(path[i - 1])) {
        --i;
    }
    return path.left(i > root ? i : root);
}

QString PathRules::basename(const QString& path) const {
    const qsizetype root = rootLength(path);
    qsizetype end = path.size();
    while (end > root && isSeparator(path[end - 1])) {
        --end;
    }
    if (end <= root) {
        return path.left(root);
    }
    qsizetype start = end;
    while (start > root && !isSeparator(path[start - 1])) {
        --start;
    }
    return path.mid(start, end - start);
}

QStringList PathRules::split(const QString& path) const {
    QStringList parts;
    const qsizetype root = rootLength(path);
    if (root > 0) {
        parts.append(path.left(root));
    }
    qsizetype start = root;
    for (qsizetype i = root; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) {
            continue;
        }
        if (i > start) {
            parts.append(path.mid(start, i - start));
        }
        start = i + 1;
    }
    return parts;
}

QString PathRules::relative(const QString& folder, const QString& path) const {
    const QString f = normalize(folder);
    const QString p = normalize(path);
    const QString fk = comparisonKey(f);
    const QString pk = comparisonKey(p);
    if (fk == pk) {
        return QStringLiteral(".");
    }
    if (!isWithin(f, p)) {
        return QString();
    }
    // Cuts from p, not from its key, so the result keeps the letter case of the path. The extra 1
    // skips the separator: "/home" and "/home/a/b" use mid(6) and give "a/b"; the root "/" already
    // includes its separator and uses mid(1).
    return p.mid(isSeparator(f.back()) ? f.size() : f.size() + 1);
}

QString PathRules::nameProblem(const QString& name) const {
    constexpr qsizetype mostUnits = 255;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return QStringLiteral("Not a file name");
    }
    for (const QChar c : name) {
        if (c == QChar(0)) {
            return QStringLiteral("A file name cannot contain a NUL character");
        }
        if (isSeparator(c)) {
            return QStringLiteral("A file name cannot contain %1").arg(c);
        }
        if (style_ == Style::windows && (c.unicode() < 32 || QStringView(u"<>:\"|?*").contains(c))) {
            return c.unicode() < 32 ? QStringLiteral("A file name cannot contain control characters")
                                    : QStringLiteral("A file name cannot contain %1").arg(c);
        }
    }
    // The unit differs by platform: 128 times "é" is 128 UTF-16 units and passes on Windows, but
    // 256 UTF-8 bytes and too long on POSIX.
    const qsizetype units = style_ == Style::windows ? name.size() : name.toUtf8().size();
    if (units > mostUnits) {
        return QStringLiteral("File name too long");
    }
    if (style_ == Style::windows) {
        if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) {
            return QStringLiteral("A file name cannot end with a dot or a space");
        }
        // Matches the whole name or the part before the first dot: "con.txt" and "NUL.tar.gz" are
        // refused, "console" and "com10" are not. Being static, the pattern is built once.
        static const QRegularExpression device(
            QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
            QRegularExpression::CaseInsensitiveOption);
        if (device.match(name).hasMatch()) {
            return QStringLiteral("%1 is a device name").arg(name.section(QLatin1Char('.'), 0, 0));
        }
    }
    return {};
}

bool PathRules::isSystemPath(const QString& path) const {
    if (isWindowsSystemPath(path)) {
        return true;
    }
    return style_ == Style::posix && isPosixSystemPath(path);
}

bool PathRules::isSystemPathFor(const QString& path, const QString& root) const {
    if (isWindowsSystemPath(path)) {
        return true;
    }
    // A root that is itself in a system folder switches the POSIX test off: "/var/home/me/x"
    // counts below the root "/" but not below "/var/home/me".
    return style_ == Style::posix && isPosixSystemPath(path) && !isPosixSystemPath(root);
}

QString PathRules::systemFolderMessage() const {
    return style_ == Style::windows ? QStringLiteral("Windows system folders are never touched by Pellomar: ")
                                    : QStringLiteral("System folders are never touched by Pellomar: ");
}

const PathRules& windowsPathRules() {
    static const PathRules rules(PathRules::Style::windows);
    return rules;
}

const PathRules& posixPathRules() {
    static const PathRules rules(PathRules::Style::posix);
    return rules;
}

// Only the first component counts, in any letter case: "C:\WINDOWS\x" is a system path,
// "C:\data\windows" is not. The letter test is not redundant, since "\\a" has a root length of 3
// too.
bool isWindowsSystemPath(const QString& path) {
    // The root must be a drive root ("C:\" or "C:/"); then the first component decides.
    if (windowsPathRules().rootLength(path) != 3 || !isAsciiLetter(path[0])) {
        return false;
    }
    qsizetype start = 3;
    while (start < path.size() && isWinSeparator(path[start])) {
        ++start;
    }
    qsizetype end = start;
    while (end < path.size() && !isWinSeparator(path[end])) {
        ++end;
    }
    if (end == start) {
        return false;
    }
    return windowsSystemNames().contains(path.mid(start, end - start).toLower());
}

bool isPosixSystemPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    // Walk paths are already normal; anything with "." or ".." components or doubled slashes is
    // normalised first so that "/./proc", "/home/../proc" or "//proc" cannot slip through. Names
    // that merely start with a dot (".cache") need no normalising. One pass over the text: every
    // entry of a walk comes through here.
    bool plain = true;
    const qsizetype size = path.size();
    // Each round tests what follows one slash. "/home/../proc" stops at the slash at index 5,
    // because ".." and another slash follow, and is normalised to "/proc"; "/home/.cache" stays
    // plain.
    for (qsizetype slash = 0; plain && slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        const auto at = [&](qsizetype i, char c) { return i < size && path[i] == QLatin1Char(c); };
        const auto endsComponent = [&](qsizetype i) { return i == size || path[i] == QLatin1Char('/'); };
        const qsizetype next = slash + 1;
        plain = !at(next, '/') && !(at(next, '.') && endsComponent(next + 1)) &&
                !(at(next, '.') && at(next + 1, '.') && endsComponent(next + 2));
    }
    const QString normal = plain ? path : posixPathRules().normalize(path);
    const qsizetype end = normal.indexOf(QLatin1Char('/'), 1);
    const QStringView first = QStringView(normal).mid(1, end < 0 ? -1 : end - 1);
    constexpr qsizetype shortest = 3;
    constexpr qsizetype longest = 6; // the lengths of the names in posixSystemNames
    if (first.size() < shortest || first.size() > longest || !posixSystemNames().contains(first.toString())) {
        return false;
    }
    // "/run/media" and "/run/media/usb" are let through; "/run/mediax" and "/run" itself still
    // count as system paths.
    if (first == QLatin1String("run") && end >= 0) {
        const QStringView second = QStringView(normal).mid(end + 1);
        if (second == QLatin1String("media") || second.startsWith(QLatin1String("media/"))) {
            return false;
        }
    }
    return true;
}

bool hasAnySeparator(const QString& text) {
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

// Stricter than nameProblem() of the POSIX rules, which accepts "a\b" as a name; in turn it checks
// neither the length nor characters such as NUL.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && !hasAnySeparator(name) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace quillbox
