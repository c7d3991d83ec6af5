#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

namespace quillbox {

// The items of one shared folder that the user keeps from the server, given as ignore patterns in
// the form of a .gitignore file, matched against paths relative to the shared folder:
//
// - a pattern without a slash matches the name at any depth (`*.tmp`, `node_modules`);
// - a slash at the start or in the middle anchors it at the shared folder (`/Private`, `docs/*.pdf`);
// - a slash at the end matches folders only (`node_modules/`);
// - `*` matches any run of characters but a slash, `?` one character, `[a-z]` / `[!a-z]` one of a
//   set; `**` as a whole component matches any number of folders (`**/build`, `logs/**`,
//   `a/**/b`), and `**` alone everything; a backslash makes the next character plain;
// - `!` in front brings back what an earlier pattern excluded (`!keep.me`); the last pattern that
//   matches decides;
// - blank lines and lines starting with `#` are no patterns; trailing spaces are dropped.
//
// As with git, an item inside an excluded folder stays excluded whatever comes after: the folder
// is never looked into. Immutable; the empty set excludes nothing and costs one test.
class IgnoreRules {
public:
    enum class Case { sensitive, insensitive };

    IgnoreRules() = default;
    explicit IgnoreRules(const QStringList& patterns, Case letterCase = Case::sensitive);

    bool isEmpty() const noexcept { return patterns_.empty(); }

    // Whether the item at `components` below the shared folder is excluded, by itself or by a
    // folder above it. The shared folder itself (no components) never is. With `isFolder` absent
    // (the kind is not known, the item may not exist yet) it counts as excluded when it would be
    // either as a file or as a folder.
    bool excludes(const QStringList& components, std::optional<bool> isFolder) const;

    // Whether the item `name` inside the folder at `folder` (components below the shared folder)
    // is excluded by its own match alone: the walk of a tree asks it for every item of a folder
    // that is not excluded itself.
    bool excludesChild(const QStringList& folder, QStringView name, bool isFolder) const;

    // Why the text cannot be kept as one pattern (blank, a comment, several lines, a NUL), or an
    // empty text when it can.
    static QString patternProblem(const QString& pattern);

private:
    // One component of a pattern, sorted by how it is matched: most are a plain name or "*" and
    // a plain ending, which need no glob at all.
    struct Segment {
        enum class Kind { plain, ending, anyFolders, glob };
        Kind kind = Kind::glob;
        QString text; // the pattern; for an ending, the text after the "*"
    };
    struct Pattern {
        std::vector<Segment> segments;
        bool negated = false;
        bool folderOnly = false;
        bool anchored = false; // else matched against the last component alone
    };

    static std::optional<Pattern> _parse(const QString& line);
    // Whether the pattern matches the path made of the first `count` of `folder` and then `name`.
    bool _matches(const Pattern& pattern, const QStringList& folder, qsizetype count, QStringView name) const;
    bool _matchSegments(const Pattern& pattern, std::size_t segment, const QStringList& folder,
                        qsizetype count, QStringView name, qsizetype component) const;
    bool _glob(QStringView pattern, QStringView text) const;
    bool _matchSegment(const Segment& segment, QStringView text) const;
    bool _decide(const QStringList& folder, qsizetype count, QStringView name, bool isFolder) const;

    std::vector<Pattern> patterns_;
    Qt::CaseSensitivity letterCase_ = Qt::CaseSensitive;
};

} // namespace quillbox
