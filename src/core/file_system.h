#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// The few file-system primitives that the sandbox, the trash and the indexer build on, with the
// platform's own calls behind them (linux/file_system.cpp, windows/file_system.cpp). None of them
// follows a link unless it says so, and none of them replaces an existing item.
namespace quillbox::files {

enum class Kind : std::uint8_t { missing, file, folder, link, other };

struct Details {
    Kind kind = Kind::missing;
    std::int64_t size = 0;       // bytes; 0 for anything but a file
    std::int64_t modifiedUs = 0; // last modification, microseconds since 1970-01-01 00:00 UTC
};

// The target of a create, copy or move is already taken; nothing was changed.
class TargetExists : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

// What is at the path, links not followed: a link is Kind::link even when its target is gone.
// Kind::missing when nothing is there or the item cannot be examined.
Kind kindOf(const QString& path);

// The item's details, links followed or not; nothing when nothing is there or it cannot be
// examined.
std::optional<Details> details(const QString& path, bool followLinks);

// The real path of an existing item: every link along it resolved, the names as the file system
// stores them. Nothing when it cannot be resolved (a link whose target is gone, a loop, no rights).
std::optional<QString> realPath(const QString& path);

// The target text of a link. Fails with FileSystemError.
QString readLink(const QString& path);
// Creates a link at `path` whose target text is `target`. TargetExists when the path is taken.
void makeLink(const QString& target, const QString& path);

// Creates one folder. TargetExists when anything is at the path.
void makeFolder(const QString& path);
// Creates the folder and any missing parents; an existing folder is fine.
void makeFolders(const QString& path);

// Renames in one file-system operation, never replacing: TargetExists when the target is taken.
// Fails with FileSystemError when the rename is impossible (across file systems, for one).
void renameNoReplace(const QString& from, const QString& to);

// Copies a file's contents, permissions and modification time to a new file. TargetExists when
// the target is taken; a copy that fails part-way leaves what was written.
void copyFile(const QString& from, const QString& to);

// Deletes a file or a link (never what a link points to).
void removeFile(const QString& path);
// Deletes an empty folder.
void removeFolder(const QString& path);

// At most `maxBytes` from the start of a file (a link is followed); nothing when the file cannot be
// opened or read. For small records whose size is not to be trusted.
std::optional<QByteArray> readHead(const QString& path, qint64 maxBytes);

// Lists one folder, links not followed. Entries come in the order the file system gives them;
// "." and ".." are left out. Names that have no Unicode form (not valid UTF-8 on Linux) come with
// `validName` false and an empty name.
class FolderReader {
public:
    struct Entry {
        QString name;
        Kind kind = Kind::missing; // as the listing reports it
        bool validName = true;
    };

    // Opens the listing (a link at the path itself is followed). Fails with FileSystemError.
    explicit FolderReader(const QString& path);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // The next entry; false at the end. Fails with FileSystemError when the listing breaks off.
    bool next(Entry& entry);
    // The details of the entry that next() gave last, links followed; nothing when it vanished or
    // cannot be described.
    std::optional<Details> details() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillbox::files
