// Paths in command payloads against the sandbox, on a real tree full of traps: links that lead
// out of the shared folders (relative, absolute, dangling, through "..", in loops), a second root
// reached through a link, a sibling whose name begins like a root's, the agent's own ".quillbox"
// items. An input is a payload object; a text member that begins with "@" names a path in the
// tree ("@/shared/docs/a.txt").
//
// Every text member and every text in an array member is read the way commands read them, then
// handed to the sandbox both as a path that may be a root and as one that may not, and a rename's
// new name is joined to its source's folder as the rename does. Whatever the sandbox hands out
// must, as the kernel resolves it, lie inside a shared root (strictly, for a child), pass through
// no link, hold no ".quillbox" item below its root and be in normal form.
#include "core/payload.h"
#include "files/sandbox.h"
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

using namespace quillbox;

namespace {

struct Tree {
    QString base;          // the tree's folder, canonical
    QStringList realRoots; // the shared roots as the kernel resolves them
    std::unique_ptr<Sandbox> sandbox;
};

void makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    fuzz::writeFile(path, "x");
}

void makeLink(const QString& target, const QString& link) {
    fuzz::check(QFile::link(target, link), "the tree's link can be made", link);
}

QString realPath(const QString& path) {
    char resolved[PATH_MAX];
    return ::realpath(QFile::encodeName(path).constData(), resolved) ? QFile::decodeName(resolved)
                                                                     : QString();
}

const Tree& tree() {
    static const Tree made = [] {
        Tree t;
        t.base = realPath(fuzz::scratchFolder()) + QStringLiteral("/tree");
        const QString shared = t.base + QStringLiteral("/shared");
        makeFile(shared + QStringLiteral("/docs/a.txt"));
        makeFile(shared + QStringLiteral("/docs/sub/b.txt"));
        makeFile(shared + QStringLiteral("/.quillbox-trash/1-a.txt"));
        makeFile(t.base + QStringLiteral("/other/pics/p.jpg"));
        makeFile(t.base + QStringLiteral("/shared2/x.txt"));
        makeFile(t.base + QStringLiteral("/outside/secret.txt"));
        QDir().mkpath(t.base + QStringLiteral("/outside/dir"));
        makeLink(QStringLiteral("docs"), shared + QStringLiteral("/inner"));
        makeLink(QStringLiteral("../outside"), shared + QStringLiteral("/escape"));
        makeLink(t.base + QStringLiteral("/outside"), shared + QStringLiteral("/escapeAbs"));
        makeLink(QStringLiteral("../outside/secret.txt"), shared + QStringLiteral("/fileOut"));
        makeLink(QStringLiteral("../outside/new"), shared + QStringLiteral("/dangling"));
        makeLink(QStringLiteral("docs/new"), shared + QStringLiteral("/danglingIn"));
        makeLink(QStringLiteral("inner/../escape"), shared + QStringLiteral("/chain"));
        makeLink(QStringLiteral("loop2"), shared + QStringLiteral("/loop1"));
        makeLink(QStringLiteral("loop1"), shared + QStringLiteral("/loop2"));
        makeLink(QStringLiteral("."), shared + QStringLiteral("/self"));
        makeLink(QStringLiteral(".."), shared + QStringLiteral("/up"));
        makeLink(QStringLiteral("../shared2"), shared + QStringLiteral("/sibling"));
        makeLink(QStringLiteral("../other/pics"), shared + QStringLiteral("/toOther"));
        makeLink(QStringLiteral("../shared/docs"), t.base + QStringLiteral("/other/back"));
        makeLink(QStringLiteral("../../outside/dir"), t.base + QStringLiteral("/other/pics/out"));
        makeLink(QStringLiteral("other"), t.base + QStringLiteral("/otherLink"));
        t.sandbox = std::make_unique<Sandbox>(QStringList{shared, t.base + QStringLiteral("/otherLink")},
                                              posixPathRules());
        t.realRoots = {realPath(shared), realPath(t.base + QStringLiteral("/other"))};
        return t;
    }();
    return made;
}

bool isLink(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool exists(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// What the sandbox handed out for `requested`, checked against the kernel's view of the tree.
void checkHandedOut(const QString& requested, const QString& path, bool child) {
    const QString detail = requested + QStringLiteral(" -> ") + path;
    fuzz::check(path.startsWith(QLatin1Char('/')) && !path.contains(QChar(0)),
                "a path handed out is absolute", detail);
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        fuzz::check(!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."),
                    "a path handed out is in normal form", detail);
    }

    // The deepest part that exists is no link and has no link above it.
    QString existing = path;
    while (!exists(existing)) {
        existing = existing.left(existing.lastIndexOf(QLatin1Char('/')));
        if (existing.isEmpty()) {
            existing = QStringLiteral("/");
        }
    }
    fuzz::check(!isLink(existing) && realPath(existing) == existing,
                "a path handed out passes through no link",
                detail + QStringLiteral(" (exists up to ") + existing + QLatin1Char(')'));

    bool inside = false;
    for (const QString& root : tree().realRoots) {
        if (path == root && !child) {
            inside = true;
        } else if (path.startsWith(root + QLatin1Char('/'))) {
            inside = true;
            const QStringList below = path.mid(root.size() + 1).split(QLatin1Char('/'));
            for (const QString& part : below) {
                fuzz::check(!part.startsWith(QLatin1String(".quillbox")),
                            "a path handed out holds none of the agent's own items", detail);
            }
        }
    }
    fuzz::check(inside,
                child ? "a child path handed out lies strictly inside a shared root"
                      : "a path handed out lies inside a shared root",
                detail);
}

// Resolves the text both ways; gives the canonical child path when that was accepted.
std::optional<QString> tryPath(const QString& requested) {
    const Sandbox& sandbox = *tree().sandbox;
    try {
        checkHandedOut(requested, sandbox.resolve(requested).path(), false);
    } catch (const SandboxViolation&) {
    }
    try {
        const QString child = sandbox.resolveChild(requested).path();
        checkHandedOut(requested, child, true);
        return child;
    } catch (const SandboxViolation&) {
        return std::nullopt;
    }
}

// "@" at the start of a text stands for the tree's folder.
void rebase(Json& value) {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (!text.empty() && text[0] == '@') {
            text = tree().base.toStdString() + text.substr(1);
        }
    } else if (value.is_array() || value.is_object()) {
        for (Json& item : value) {
            rebase(item);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json command = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (!command.is_object()) {
        return 0;
    }
    rebase(command);
    for (const auto& [key, value] : command.items()) {
        try {
            if (value.is_array()) {
                for (const Json& item : payload::array(command, key.c_str())) {
                    if (item.is_string()) {
                        tryPath(fromUtf8(item.get_ref<const std::string&>()));
                    }
                }
                continue;
            }
            const std::optional<QString> path = tryPath(payload::text(command, key.c_str()));
            const auto newName = command.find("newName");
            if (path && newName != command.end() && newName->is_string()) {
                const PathRules& rules = tree().sandbox->rules();
                tryPath(rules.join(rules.dirname(*path), fromUtf8(newName->get_ref<const std::string&>())));
            }
        } catch (const TypeError&) {
            // not a text: the command fails before any path is used
        }
    }
    return 0;
}
