#include "files/ignore_rules.h"

namespace quillbox {

namespace {

const QString anyFolders = QStringLiteral("**");

bool same(QChar a, QChar b, Qt::CaseSensitivity letterCase) {
    return a == b || (letterCase == Qt::CaseInsensitive && a.toCaseFolded() == b.toCaseFolded());
}

bool hasWildcards(QStringView segment) {
    for (const QChar c : segment) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') ||
            c == QLatin1Char('\\')) {
            return true;
        }
    }
    return false;
}

// A set such as "[a-z]" or "[!0-9]" starting at `start` (the "["): whether it holds `c`, and where
// the pattern goes on after it; absent when the set has no closing "]" (the "[" is then plain).
std::optional<std::pair<bool, qsizetype>> matchSet(QStringView pattern, qsizetype start, QChar c,
                                                   Qt::CaseSensitivity letterCase) {
    qsizetype p = start + 1;
    bool negated = false;
    if (p < pattern.size() && (pattern[p] == QLatin1Char('!') || pattern[p] == QLatin1Char('^'))) {
        negated = true;
        ++p;
    }
    bool found = false;
    bool first = true;
    while (p < pattern.size()) {
        QChar low = pattern[p];
        if (low == QLatin1Char(']') && !first) {
            return std::make_pair(found != negated, p + 1);
        }
        first = false;
        if (low == QLatin1Char('\\') && p + 1 < pattern.size()) {
            low = pattern[++p];
        }
        QChar high = low;
        if (p + 2 < pattern.size() && pattern[p + 1] == QLatin1Char('-') &&
            pattern[p + 2] != QLatin1Char(']')) {
            high = pattern[p + 2];
            p += 2;
            if (high == QLatin1Char('\\') && p + 1 < pattern.size()) {
                high = pattern[++p];
            }
        }
        const QChar folded = letterCase == Qt::CaseInsensitive ? c.toCaseFolded() : c;
        if ((c >= low && c <= high) || (letterCase == Qt::CaseInsensitive && folded >= low.toCaseFolded() &&
                                        folded <= high.toCaseFolded())) {
            found = true;
        }
        ++p;
    }
    return std::nullopt;
}

} // namespace

IgnoreRules::IgnoreRules(const QStringList& patterns, Case letterCase)
    : letterCase_(letterCase == Case::insensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) {
    for (const QString& line : patterns) {
        if (std::optional<Pattern> pattern = _parse(line)) {
            patterns_.push_back(std::move(*pattern));
        }
    }
}

std::optional<IgnoreRules::Pattern> IgnoreRules::_parse(const QString& line) {
    if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')) || line.contains(QChar(0))) {
        return std::nullopt;
    }
    QString text = line;
    // Trailing spaces go, unless a backslash keeps one.
    while (text.endsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1String("\\ "))) {
        text.chop(1);
    }
    if (text.isEmpty() || text.startsWith(QLatin1Char('#'))) {
        return std::nullopt;
    }
    Pattern pattern;
    if (text.startsWith(QLatin1Char('!'))) {
        pattern.negated = true;
        text.remove(0, 1);
    }
    while (text.endsWith(QLatin1Char('/'))) {
        pattern.folderOnly = true;
        text.chop(1);
    }
    if (text.startsWith(QLatin1Char('/'))) {
        pattern.anchored = true;
    }
    if (text.contains(QLatin1Char('/'))) {
        pattern.anchored = true;
    }
    for (QString& part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Segment segment;
        if (part == anyFolders && pattern.anchored) {
            segment.kind = Segment::Kind::anyFolders;
        } else if (!hasWildcards(part)) {
            segment.kind = Segment::Kind::plain;
        } else if (part.startsWith(QLatin1Char('*')) && !hasWildcards(QStringView(part).mid(1))) {
            segment.kind = Segment::Kind::ending;
            part.remove(0, 1);
        }
        segment.text = std::move(part);
        pattern.segments.push_back(std::move(segment));
    }
    if (pattern.segments.empty()) {
        return std::nullopt;
    }
    return pattern;
}

QString IgnoreRules::patternProblem(const QString& pattern) {
    if (pattern.contains(QLatin1Char('\n')) || pattern.contains(QLatin1Char('\r'))) {
        return QStringLiteral("A pattern is one line");
    }
    if (pattern.contains(QChar(0))) {
        return QStringLiteral("A pattern cannot hold a NUL character");
    }
    if (pattern.trimmed().startsWith(QLatin1Char('#'))) {
        return QStringLiteral(
            "A line starting with # is a comment (write \\# for a name that starts with #)");
    }
    if (!_parse(pattern)) {
        return QStringLiteral("Not a pattern: ") + pattern;
    }
    return {};
}

bool IgnoreRules::_glob(QStringView pattern, QStringView text) const {
    if (!hasWildcards(pattern)) {
        return text.compare(pattern, letterCase_) == 0;
    }
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype starP = -1;
    qsizetype starT = -1;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const QChar c = pattern[p];
            if (c == QLatin1Char('*')) {
                starP = p++;
                starT = t;
                continue;
            }
            if (c == QLatin1Char('?')) {
                ++p;
                ++t;
                continue;
            }
            bool matched = false;
            qsizetype next = p + 1;
            if (c == QLatin1Char('[')) {
                if (const auto set = matchSet(pattern, p, text[t], letterCase_)) {
                    matched = set->first;
                    next = set->second;
                } else {
                    matched = same(c, text[t], letterCase_);
                }
            } else if (c == QLatin1Char('\\') && p + 1 < pattern.size()) {
                matched = same(pattern[p + 1], text[t], letterCase_);
                next = p + 2;
            } else {
                matched = same(c, text[t], letterCase_);
            }
            if (matched) {
                p = next;
                ++t;
                continue;
            }
        }
        if (starP < 0) {
            return false;
        }
        p = starP + 1;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

bool IgnoreRules::_matchSegment(const Segment& segment, QStringView text) const {
    switch (segment.kind) {
    case Segment::Kind::plain:
        return text.compare(segment.text, letterCase_) == 0;
    case Segment::Kind::ending:
        return text.endsWith(segment.text, letterCase_);
    case Segment::Kind::anyFolders:
    case Segment::Kind::glob:
        break;
    }
    return _glob(segment.text, text);
}

bool IgnoreRules::_matchSegments(const Pattern& pattern, std::size_t segment, const QStringList& folder,
                                 qsizetype count, QStringView name, qsizetype component) const {
    const qsizetype total = count + 1;
    if (segment == pattern.segments.size()) {
        return component == total;
    }
    const Segment& wanted = pattern.segments[segment];
    if (wanted.kind == Segment::Kind::anyFolders) {
        if (segment + 1 == pattern.segments.size()) {
            return component < total; // "x/**": everything inside, not the folder itself
        }
        for (qsizetype skip = component; skip <= total; ++skip) {
            if (_matchSegments(pattern, segment + 1, folder, count, name, skip)) {
                return true;
            }
        }
        return false;
    }
    if (component >= total) {
        return false;
    }
    const QStringView text = component < count ? QStringView(folder[component]) : name;
    return _matchSegment(wanted, text) &&
           _matchSegments(pattern, segment + 1, folder, count, name, component + 1);
}

bool IgnoreRules::_matches(const Pattern& pattern, const QStringList& folder, qsizetype count,
                           QStringView name) const {
    if (!pattern.anchored) {
        return _matchSegment(pattern.segments.front(), name);
    }
    return _matchSegments(pattern, 0, folder, count, name, 0);
}

bool IgnoreRules::_decide(const QStringList& folder, qsizetype count, QStringView name, bool isFolder) const {
    for (auto it = patterns_.crbegin(); it != patterns_.crend(); ++it) {
        if (it->folderOnly && !isFolder) {
            continue;
        }
        if (_matches(*it, folder, count, name)) {
            return !it->negated;
        }
    }
    return false;
}

bool IgnoreRules::excludesChild(const QStringList& folder, QStringView name, bool isFolder) const {
    return !patterns_.empty() && _decide(folder, folder.size(), name, isFolder);
}

bool IgnoreRules::excludes(const QStringList& components, std::optional<bool> isFolder) const {
    if (patterns_.empty() || components.isEmpty()) {
        return false;
    }
    const qsizetype last = components.size() - 1;
    for (qsizetype i = 0; i < last; ++i) {
        if (_decide(components, i, components[i], true)) {
            return true;
        }
    }
    if (isFolder) {
        return _decide(components, last, components[last], *isFolder);
    }
    return _decide(components, last, components[last], true) ||
           _decide(components, last, components[last], false);
}

} // namespace quillbox
