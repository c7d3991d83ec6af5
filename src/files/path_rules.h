#pragma once

#include <QString>
#include <QStringList>

namespace quillbox {

// The path rules of one platform: what a full path is, the separator, normalisation, how two paths
// are compared, containment at component boundaries and the system folders that are never touched.
// Both platforms' rules are pure text functions (no file-system access), so either can be used and
// tested anywhere; nativePathRules() gives the ones of the platform the program runs on.
//
// Windows: drive-letter and UNC paths, backslash, comparisons of lower-cased texts.
// POSIX: absolute paths begin with "/", slash, exact comparisons (file systems are case-sensitive:
// lower-casing would let /home/me/docs/x pass as inside the root /home/me/Docs).
class PathRules {
public:
    enum class Style { posix, windows };

    explicit constexpr PathRules(Style style) : style_(style) {}

    Style style() const noexcept { return style_; }
    QChar separator() const noexcept {
        return style_ == Style::windows ? QLatin1Char('\\') : QLatin1Char('/');
    }
    bool isSeparator(QChar c) const noexcept {
        return c == QLatin1Char('/') || (style_ == Style::windows && c == QLatin1Char('\\'));
    }

    // Windows: a drive letter, a colon and a separator, or two backslashes, a server name and a
    // separator. POSIX: a path that begins with "/". The text is taken untrimmed.
    bool isFullPath(const QString& path) const;

    // The length of the root part: "C:\" (3), "\\server\share", "\" or "/" (1); 0 for a relative path.
    qsizetype rootLength(const QString& path) const;

    // Separators made native, "." components dropped, ".." components remove their predecessor
    // (never the root), repeated and trailing separators collapsed. A relative path keeps its leading
    // ".." components; an empty result is ".".
    QString normalize(const QString& path) const;

    // The text that comparisons use: lower-cased (default Unicode case mapping) on Windows, the path
    // itself on POSIX.
    QString comparisonKey(const QString& path) const;

    // Whether two paths are the same under the comparison key; the texts are used unchanged.
    bool same(const QString& a, const QString& b) const;

    // Whether `path` lies strictly inside `folder`: both normalised, then compared under the
    // comparison key at a component boundary.
    bool isWithin(const QString& folder, const QString& path) const;
    // isWithin or the same folder (both normalised).
    bool equalsOrIsWithin(const QString& folder, const QString& path) const;

    // The folder joined with one more component; no second separator when the folder ends with one.
    QString join(const QString& folder, const QString& name) const;
    // The folder part: everything before the last component, the root kept ("/x" -> "/",
    // "C:\x" -> "C:\"); the root itself for a root, "." for a single relative component.
    QString dirname(const QString& path) const;
    // The last component, trailing separators ignored; a root gives the root itself.
    QString basename(const QString& path) const;
    // The root (when there is one) followed by the non-empty components. "." and ".." are kept.
    QStringList split(const QString& path) const;
    // `path` relative to `folder` (both normalised): "." when they are the same, the remaining
    // components joined by the separator when `path` lies inside, an empty text otherwise.
    QString relative(const QString& folder, const QString& path) const;

    // Why the file system cannot take `name` as the name of one new item, or an empty text when it
    // can. Both: empty, ".", "..", a separator, a NUL character, more than 255 units (UTF-8 bytes on
    // POSIX, UTF-16 units on Windows). Windows also refuses the characters < > : " | ? * and the
    // control characters, a trailing dot or space, and the device names (CON, NUL, COM1, ...,
    // with any extension).
    QString nameProblem(const QString& name) const;

    // A system folder or file that the sandbox refuses and the indexer skips. Windows: the system
    // names directly below a drive root. POSIX: those too (they never match a POSIX path) and the
    // system entries directly below "/".
    bool isSystemPath(const QString& path) const;
    // isSystemPath for a path below `root`: a POSIX system entry counts only when the root does not
    // lie inside that entry itself (a root under /var/home, /srv or /opt works normally); the
    // Windows names count whatever the root. The indexer asks it with the path's own folder, so
    // that only the entries directly below "/" are skipped.
    bool isSystemPathFor(const QString& path, const QString& root) const;
    // The start of the message that refuses a system path.
    QString systemFolderMessage() const;

private:
    // Whether normalize would give the path back as it is (then it is returned without being
    // taken apart; events of deep trees carry paths of many thousand characters).
    bool isNormalForm(const QString& path, qsizetype rootLen) const;

    Style style_;
};

const PathRules& windowsPathRules();
const PathRules& posixPathRules();
// The rules of the platform the program runs on (chosen by the platform backend).
const PathRules& nativePathRules();

// A Windows system folder or file directly below a drive root (C:\Windows\System32, E:\pagefile.sys);
// always by the Windows rules, whatever the platform. UNC paths are never system paths.
bool isWindowsSystemPath(const QString& path);

// A path in one of the system folders directly below "/" (bin, boot, dev, etc, lib, lib32, lib64,
// libx32, opt, proc, run, sbin, snap, srv, sys, usr, var), except below /run/media, where desktops
// mount removable volumes.
bool isPosixSystemPath(const QString& path);

// Whether the text holds a separator of either platform ("/" or "\"), whatever the platform: a
// name from the server is refused the same way everywhere.
bool hasAnySeparator(const QString& text);
// A single name, as commands give a new name or a file name: not empty, without a separator of
// either platform, and neither "." nor "..".
bool isPlainName(const QString& name);

} // namespace quillbox
