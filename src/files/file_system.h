#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

// The few file-system primitives that the sandbox, the trash and the indexer build on, with the
// platform's own calls behind them (linux/file_system.cpp, windows/file_system.cpp). None of them
// follows a link unless it says so, and none of them replaces an existing item.
//
// Two kinds of access: by path text, for the program's own places (its settings, the desktop's
// trash, the preview cache) and for the sandbox's check; and through open folders (Folder, File),
// for everything inside a shared root. A folder is opened from the root down and items are reached
// by name relative to it, so a link swapped in between a check and a use changes nothing: the use
// either acts on what the walk finds beneath the root or fails.
namespace quillbox::files {

enum class Kind : std::uint8_t { missing, file, folder, link, other };

struct Details {
    Kind kind = Kind::missing;
    std::int64_t size = 0;       // bytes; 0 for anything but a file
    std::int64_t modifiedUs = 0; // last modification, microseconds since 1970-01-01 00:00 UTC
    std::uint64_t device = 0;    // the file system that holds it (a volume serial on Windows)
    // The item's number on its file system (the inode; the file index on Windows), so that the
    // device and it together tell the item whatever path reached it; 0 when the listing that gave
    // the details does not say.
    std::uint64_t fileId = 0;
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

// What tells an item apart from every other whatever path reaches it: its file system and its
// number there (device and inode; volume serial and file index on Windows).
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t fileId = 0;
    bool operator==(const Identity&) const = default;
};

// The identity of the item at the path, links followed (a bind mount gives the mounted folder's);
// nothing when nothing is there or it cannot be examined.
std::optional<Identity> identityOf(const QString& path);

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

// Deletes a file or a link (never what a link points to).
void removeFile(const QString& path);
// Deletes an empty folder.
void removeFolder(const QString& path);

// At most `maxBytes` from the start of a file (a link is followed); nothing when the file cannot be
// opened or read. For small records whose size is not to be trusted.
std::optional<QByteArray> readHead(const QString& path, qint64 maxBytes);

class File;
class Folder;

// A walk beneath a root would leave it: through "..", or through a link that leads out.
class OutsideRoot : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

// An item reached through an open folder: the folder that holds it and its name, or the folder
// itself when the name is empty.
struct Place {
    std::shared_ptr<const Folder> folder;
    QString name;

    // The path it was reached by, for messages and results.
    QString path() const;
};

// The item at a path that the program itself names (an item of the desktop's trash), reached
// through its folder. Fails with FileSystemError when the folder cannot be opened.
Place placeOf(const QString& path);

// How a walk beneath a root treats links and missing folders.
struct Walk {
    // A link at the last component is followed (while it stays beneath the root); otherwise the
    // walk ends at the link itself.
    bool followLast = true;
    // Missing folders on the way, the last component included, are created.
    bool create = false;
};

// An open folder: a descriptor on Linux, a handle on Windows. Items are reached by name relative to
// it (a name is one component), never by a path text, so renaming or swapping anything above it
// does not change what it reaches. No operation follows a link at the name. Move-only; closed on
// destruction.
class Folder {
public:
    Folder() noexcept = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens a folder that the program itself names (the desktop's trash, a test's folder); links on
    // the way are followed. Fails with FileSystemError.
    static Folder open(const QString& path);
    // Opens a shared root by its canonical path. No component of that path may be a link: the
    // canonical form has none, so a link there was put in since. Fails with FileSystemError.
    static Folder openRoot(const QString& path);

    bool isOpen() const noexcept { return handle_ >= 0; }
    // The path the folder was reached by (for messages and results; never used to reach it).
    const QString& path() const noexcept { return path_; }
    // The path of an item inside, by the same rules.
    QString pathOf(const QString& name) const;
    // A second descriptor of the same folder.
    Folder duplicate() const;

    // The folder's own details.
    Details details() const;
    // The details of the item at the name, links not followed; nothing when nothing is there or it
    // cannot be examined.
    std::optional<Details> detailsOf(const QString& name) const;
    Kind kindOf(const QString& name) const;

    // The folder at the name. A link there is refused (ELOOP); so is anything else but a folder.
    Folder folder(const QString& name) const;
    // The regular file at the name, for reading. Anything else (a link, a pipe, a socket, a device)
    // is refused without being opened for content, so nothing can block or act on the open.
    File file(const QString& name) const;
    // A file at the name for writing: a new one (TargetExists when the name is taken), or with
    // `existing` an existing regular file or a new one, cut to nothing with `truncate`. A link at
    // the name is refused.
    File createFile(const QString& name, bool existing = false, bool truncate = false) const;
    // Creates a folder. TargetExists when anything is at the name.
    void makeFolder(const QString& name) const;
    // Deletes a file or a link (never what a link points to).
    void removeFile(const QString& name) const;
    // Deletes an empty folder.
    void removeFolder(const QString& name) const;
    // The target text of the link at the name.
    QString readLink(const QString& name) const;
    // Creates a link at the name. TargetExists when the name is taken.
    void makeLink(const QString& target, const QString& name) const;
    // Renames an item into a folder (this one or another), never replacing: TargetExists when the
    // target name is taken; a FileSystemError with EXDEV when the two lie on different file systems.
    void rename(const QString& name, const Folder& to, const QString& toName) const;

    // Walks `components` beneath this folder, taken as a root whose path() is its canonical path:
    // ".." never goes above it, and a link met on the way is followed only while it stays beneath
    // it (an absolute link must name a place below path()), at most 40 links per walk. Gives the
    // folder that holds the last item and the item's name (the item need not exist), or this folder
    // itself for no components. OutsideRoot when the walk would leave; FileSystemError when a folder
    // on the way is missing or cannot be opened.
    Place locate(const QStringList& components, Walk how = {}) const;

    // The descriptor (Linux) or handle (Windows), for the platform's own calls.
    std::intptr_t native() const noexcept { return handle_; }

private:
    Folder(std::intptr_t handle, QString path) noexcept : handle_(handle), path_(std::move(path)) {}
    friend class FolderReader;

    std::intptr_t handle_ = -1;
    QString path_;
};

// An open regular file (a descriptor on Linux, a handle on Windows). Reads are positional, so one
// file may be read by several threads. Move-only; closed on destruction.
class File {
public:
    File() noexcept = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens a regular file that the program itself names (a test's file); links are followed.
    // Anything else is refused unopened. Fails with FileSystemError.
    static File open(const QString& path);

    bool isOpen() const noexcept { return handle_ >= 0; }
    const QString& path() const noexcept { return path_; }
    Details details() const;

    // Up to `count` bytes from `offset`; fewer only at the end of the file. FileSystemError.
    QByteArray read(std::int64_t offset, std::int64_t count) const;
    // The whole file, at most `maxBytes`. FileSystemError.
    QByteArray readAll(std::int64_t maxBytes) const;
    // Writes all bytes at the end of what was written so far. FileSystemError.
    void write(QByteArrayView bytes);
    // Cuts the file to `length` bytes (or extends it with zeros); writes go on from there.
    // FileSystemError.
    void truncate(std::int64_t length);
    // Closes the file, reporting a failure that the close reveals (a network file system reports
    // failed writes only then). FileSystemError.
    void close();

    std::intptr_t native() const noexcept { return handle_; }

private:
    File(std::intptr_t handle, QString path) noexcept : handle_(handle), path_(std::move(path)) {}
    friend class Folder;

    std::intptr_t handle_ = -1;
    QString path_;
};

// Copies a regular file's contents, permissions and modification time from one open folder to a
// new file in another (TargetExists when the name is taken). Anything but a regular file is refused
// without being opened; a copy that fails part-way leaves what was written. A stop asked for cuts
// the copy short between two pieces of at most copyPieceBytes (and before the first one): false,
// and what was written stays, as after a failure.
bool copyFile(const Folder& from, const QString& name, const Folder& to, const QString& toName,
              const std::stop_token& stop = {});
inline constexpr std::int64_t copyPieceBytes = 16 << 20;

// The type of a kernel pseudo file system (procfs, sysfs, devtmpfs, cgroup, debugfs and the like)
// that holds the folder, by the file system's type, never by its path; nothing for a file system
// that holds files, and when the folder cannot be examined.
std::optional<QString> pseudoFileSystem(const QString& path);

// For tests: walks beneath roots component by component even where the kernel could resolve them
// in one call, so that both ways are exercised.
void _forceComponentWalk(bool forced);

// Lists one folder, links not followed. Entries come in the order the file system gives them;
// "." and ".." are left out. Names that have no Unicode form (not valid UTF-8 on Linux) come with
// `validName` false and an empty name.
class FolderReader {
public:
    struct Entry {
        QString name;
        Kind kind = Kind::missing; // as the listing reports it
        bool validName = true;
        // For a name without a Unicode form, one to show: its bad bytes as U+FFFD.
        QString shownName;
    };

    // Opens the listing (a link at the path itself is followed). Fails with FileSystemError.
    explicit FolderReader(const QString& path);
    // Lists an open folder. Fails with FileSystemError.
    explicit FolderReader(const Folder& folder);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // The next entry; false at the end. Fails with FileSystemError when the listing breaks off.
    bool next(Entry& entry);
    // The details of the entry that next() gave last, links not followed; nothing when it vanished
    // or cannot be described.
    std::optional<Details> details() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillbox::files
