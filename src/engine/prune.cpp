#include "engine/prune.h"

#include "core/agent_model.h"
#include "files/folder_stack.h"
#include "files/rooted.h"

#include <vector>

namespace quillbox {

namespace {

// Past this much text (about 8 MB) only the topmost folder of each removed subtree is kept: the
// index forgets everything below a removed path with it, and a deep tree's paths would otherwise
// grow with the square of its depth.
constexpr qsizetype removedTextBudget = 4 * 1024 * 1024;

qsizetype textOf(const QStringList& paths) {
    qsizetype size = 0;
    for (const QString& path : paths) {
        size += path.size();
    }
    return size;
}

} // namespace

void pruneEmptyFolders(const SandboxedPath& start, const Sandbox& sandbox, const std::stop_token& stop,
                       PruneOutcome& outcome) {
    rooted::checkpoint("pruning");
    const files::Place first = rooted::locate(start);
    const bool folder = first.name.isEmpty() || first.folder->kindOf(first.name) == files::Kind::folder;
    if (!folder) {
        return;
    }
    const PathRules& rules = sandbox.rules();
    files::FolderStack stack(first.name.isEmpty() ? first.folder->duplicate()
                                                  : first.folder->folder(first.name));
    struct Level {
        QStringList subfolders;
        qsizetype next = 0;
        QStringList removed; // below this folder
        qsizetype pathLength = 0;
    };
    QString path = start.path(); // of the top folder: one text, grown and cut as the walk goes
    qsizetype removedText = 0;   // in all levels' lists
    std::vector<Level> levels;
    const auto enter = [&stack, &levels, &path, &sandbox, &rules] {
        Level level;
        level.pathLength = path.size();
        files::FolderReader reader(stack.top());
        files::FolderReader::Entry entry;
        while (reader.next(entry)) {
            // What the user keeps from the server stays as it is.
            if (entry.validName && entry.kind == files::Kind::folder &&
                !sandbox.excludes(rules.join(path, entry.name), true)) {
                level.subfolders.append(entry.name);
            }
        }
        levels.push_back(std::move(level));
    };
    enter();
    while (!levels.empty()) {
        if (stop.stop_requested()) {
            for (Level& level : levels) {
                outcome.removed += level.removed;
            }
            throw DeferCommand(QString::fromLatin1(engineStoppingMessage));
        }
        Level& level = levels.back();
        if (level.next < level.subfolders.size()) {
            const QString name = level.subfolders[level.next++];
            stack.push(name);
            path = rules.join(path, name);
            enter();
            continue;
        }
        Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            outcome.removed += done.removed; // the start itself stays
            break;
        }
        Level& parent = levels.back();
        const QString name = stack.topName();
        bool empty = false;
        if (!sandbox.isRoot(path)) {
            files::FolderReader fresh(stack.top());
            files::FolderReader::Entry entry;
            empty = !fresh.next(entry);
        }
        stack.pop();
        if (empty) {
            stack.top().removeFolder(name);
            ++outcome.count;
            if (removedText > removedTextBudget) {
                removedText -= textOf(done.removed);
            } else {
                parent.removed += done.removed; // children before their parent
            }
            parent.removed.append(path);
            removedText += path.size();
        } else {
            parent.removed += done.removed;
        }
        path.truncate(parent.pathLength);
    }
}

} // namespace quillbox
