#pragma once

// Shared roots inside the system's own folders (/srv, /opt, /var/home, /run/media/<user>), made for
// a test and removed afterwards. Only a user with the rights (root, as in CI) can make them.
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace quillbox::test {

// A fresh folder below `parent`, removed afterwards with all it holds, and so are the parents it
// had to create. Not valid where it cannot be made.
class FolderBelow {
public:
    explicit FolderBelow(const QString& parent) {
        for (QString missing = parent; !QFileInfo::exists(missing); missing = QFileInfo(missing).path()) {
            created_ = missing;
        }
        if (!QDir().mkpath(parent)) {
            return;
        }
        dir_ = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/quillbox-test-XXXXXX"));
        if (!dir_->isValid()) {
            dir_.reset();
        }
    }
    ~FolderBelow() {
        dir_.reset();
        if (!created_.isEmpty()) {
            QDir(created_).removeRecursively();
        }
    }
    FolderBelow(const FolderBelow&) = delete;
    FolderBelow& operator=(const FolderBelow&) = delete;

    bool valid() const { return dir_ != nullptr; }
    // The folder's canonical path.
    QString path() const { return QFileInfo(dir_->path()).canonicalFilePath(); }

private:
    QString created_; // the topmost parent this object created, if any
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs `test(parent, folder)` with a fresh folder below each system folder that holds users' own
// files on some machines (homes under /var/home on image-based distributions, shares under /srv
// and /opt, removable volumes under /run/media/<user>) where one can be made here; gives how many
// could.
template <typename Test> int inFoldersBelowSystemFolders(Test test) {
    int made = 0;
    for (const char* parent : {"/var/home", "/srv", "/opt", "/run/media/quillbox-test-user"}) {
        const FolderBelow folder{QString::fromLatin1(parent)};
        if (folder.valid()) {
            ++made;
            test(QString::fromLatin1(parent), folder.path());
        }
    }
    return made;
}

} // namespace quillbox::test
