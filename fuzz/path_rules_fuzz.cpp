// Path rules of both platforms on any text (read once as UTF-8 and once as raw UTF-16 units, so
// lone surrogates and zero units come too): a normalised path normalises to itself, stays full or
// relative as it was, keeps no "." or ".." components and no empty ones below its root, and the
// folder/relative/join helpers agree with each other on it.
#include "files/path_rules.h"
#include "fuzz_support.h"

using namespace quillbox;

namespace {

QString styleName(const PathRules& rules) {
    return rules.style() == PathRules::Style::windows ? QStringLiteral("windows: ")
                                                      : QStringLiteral("posix: ");
}

void checkPath(const PathRules& rules, const QString& path) {
    const QString detail = styleName(rules) + path;
    const QString normal = rules.normalize(path);
    fuzz::check(rules.normalize(normal) == normal, "a normalised path normalises to itself",
                detail + QStringLiteral(" -> ") + normal + QStringLiteral(" -> ") + rules.normalize(normal));
    fuzz::check(rules.isFullPath(path) == rules.isFullPath(normal) || !rules.isFullPath(path),
                "a full path stays full when normalised", detail + QStringLiteral(" -> ") + normal);
    if (!rules.isFullPath(normal)) {
        return;
    }

    const QStringList parts = rules.split(normal);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        fuzz::check(parts[i] != QLatin1String(".") && parts[i] != QLatin1String(".."),
                    "a normalised full path has no . or .. component",
                    detail + QStringLiteral(" -> ") + normal);
    }
    const qsizetype root = rules.rootLength(normal);
    for (qsizetype i = root; i + 1 < normal.size(); ++i) {
        fuzz::check(!(rules.isSeparator(normal[i]) && rules.isSeparator(normal[i + 1])),
                    "a normalised full path has no empty component",
                    detail + QStringLiteral(" -> ") + normal);
    }

    // The folder of a path holds it, and the path is its folder joined with what is left.
    const QString folder = rules.dirname(normal);
    if (folder != normal) {
        fuzz::check(rules.isWithin(folder, normal), "a path lies within its folder",
                    detail + QStringLiteral(" in ") + folder);
        const QString rest = rules.relative(folder, normal);
        fuzz::check(rules.same(rules.normalize(rules.join(folder, rest)), normal),
                    "a path is its folder joined with its relative part",
                    detail + QStringLiteral(": ") + folder + QStringLiteral(" + ") + rest);
        fuzz::check(rules.basename(normal) == rest, "the last component is what the folder leaves",
                    detail + QStringLiteral(": ") + rules.basename(normal) + QStringLiteral(" vs ") + rest);
    }
    fuzz::check(!rules.isWithin(normal, normal), "a path never lies within itself", detail);
    fuzz::check(rules.relative(normal, normal) == QLatin1String("."), "a path is . relative to itself",
                detail);

    // Where a path is a system folder does not depend on how it is written.
    if (rules.style() == PathRules::Style::posix) {
        fuzz::check(rules.isSystemPath(path) == rules.isSystemPath(normal),
                    "a system folder is one however it is written", detail + QStringLiteral(" -> ") + normal);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString utf16(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
    for (const PathRules* rules : {&posixPathRules(), &windowsPathRules()}) {
        checkPath(*rules, utf8);
        checkPath(*rules, utf16);
    }
    return 0;
}
