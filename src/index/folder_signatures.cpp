#include "index/folder_signatures.h"

#include "files/file_system.h"
#include "files/sandbox.h"
#include "index/indexer.h"

#include <QCryptographicHash>
#include <memory>
#include <vector>

namespace quillbox {

FolderSignatures folderSignatures(const Sandbox& sandbox, const QString& root) {
    FolderSignatures signatures;
    const PathRules& rules = sandbox.rules();
    struct Pending {
        std::shared_ptr<const files::Folder> parent; // none for the root
        QString name;
        QString path;
    };
    std::vector<Pending> stack{{nullptr, QString(), root}};
    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        std::shared_ptr<const files::Folder> folder;
        try {
            folder = std::make_shared<const files::Folder>(
                pending.parent ? pending.parent->folder(pending.name) : files::Folder::openRoot(root));
        } catch (const FileSystemError&) {
            continue; // gone, a link now, or not to be read
        }
        pending.parent.reset(); // only the folders on the way down stay open
        QCryptographicHash digest(QCryptographicHash::Sha256);
        try {
            files::FolderReader reader(*folder);
            files::FolderReader::Entry entry;
            while (reader.next(entry)) {
                const QString name = entry.validName ? entry.name : entry.shownName;
                const QString path = rules.join(pending.path, name);
                if (entry.validName && skipPath(path)) {
                    continue;
                }
                const std::optional<files::Details> details = reader.details();
                digest.addData(name.toUtf8());
                digest.addData(QByteArrayView("\0", 1));
                if (details) {
                    const qint64 facts[] = {static_cast<qint64>(details->kind), details->size,
                                            details->modifiedUs};
                    digest.addData(QByteArrayView(reinterpret_cast<const char*>(facts), sizeof facts));
                    if (entry.validName && details->kind == files::Kind::folder) {
                        stack.push_back({folder, entry.name, path});
                    }
                }
            }
        } catch (const FileSystemError&) {
            continue; // the listing broke off: looked at again next time
        }
        signatures.insert(pending.path, digest.result());
    }
    return signatures;
}

QStringList changedFolders(const FolderSignatures& before, const FolderSignatures& now) {
    QStringList changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto earlier = before.constFind(it.key());
        if (earlier == before.cend() || *earlier != it.value()) {
            changed.append(it.key());
        }
    }
    return changed;
}

QStringList goneFolders(const FolderSignatures& before, const FolderSignatures& now, const PathRules& rules) {
    QStringList gone;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!now.contains(it.key()) && now.contains(rules.dirname(it.key()))) {
            gone.append(it.key());
        }
    }
    return gone;
}

} // namespace quillbox
