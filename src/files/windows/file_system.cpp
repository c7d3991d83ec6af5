// File-system primitives on Windows (win32/file_system.h, win32/folder_handles.h): symbolic links
// and junctions are links; other reparse points (cloud placeholders, deduplicated files) are
// ordinary items. Listings carry each entry's attributes, size and time, so a walk needs no call
// per item.
//
// Open folders are handles, and items are opened by name relative to them (the NT open with a
// root directory, Windows' openat), never through a link at the name. A walk beneath a root goes
// component by component: each name looked at itself, links read and walked by the same rules as
// on Linux, ".." taken off the chain of folders already open. Every item the walk reaches must also
// lie beneath the root by its final path, so a link that the system follows without showing it as
// one (a host's link under Wine, a reparse point of a kind not known here) cannot lead out either.
#include "files/file_system.h"

#include "core/windows/wide_text.h"
#include "files/path_rules.h"
#include "files/walk.h"
#include "win32/file_system.h"
#include "win32/folder_handles.h"
#include "win32/rooted_handles.h"

#include <cerrno>
#include <utility>
#include <vector>

namespace quillbox::files {

namespace {

std::wstring wide(const QString& path) {
    return path.toStdWString();
}

// Ends in a throw on every path. Errors from the rooted opens have a category of their own and are
// matched to errno values by hand; the others go through the generic condition. An escape from the
// root becomes OutsideRoot, which callers can tell from an ordinary failure.
[[noreturn]] void fail(const char* action, const QString& path, std::error_code error) {
    const QString what = QString::fromLatin1(action);
    if (error.category() == win32::rootedCategory()) {
        switch (static_cast<win32::RootedError>(error.value())) {
        case win32::RootedError::escapes:
            throw OutsideRoot(what, path, EXDEV);
        case win32::RootedError::link:
            throw FileSystemError(what, path, ELOOP);
        case win32::RootedError::notAFolder:
            throw FileSystemError(what, path, ENOTDIR);
        case win32::RootedError::invalidName:
        case win32::RootedError::notALink:
            throw FileSystemError(what, path, EINVAL);
        // Has no errno value here, so it leaves the switch and is reported by text.
        case win32::RootedError::notAFile:
            break;
        }
        throw FileSystemError(what, path, QStringLiteral("Not a regular file"));
    }
    // A system code that maps to an errno value is thrown as that number; one without a generic
    // match keeps just the system's message text.
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category()) {
        if (condition.value() == EEXIST) {
            throw TargetExists(what, path, EEXIST);
        }
        throw FileSystemError(what, path, condition.value());
    }
    throw FileSystemError(what, path, QString::fromStdString(error.message()));
}

// Turns a returned error code into an exception. The methods below call it before they use a
// handle or dereference a result, so those lines run only after success.
void check(const char* action, const QString& path, std::error_code error) {
    if (error) {
        fail(action, path, error);
    }
}

Kind kindOf(win32::ItemKind kind) {
    switch (kind) {
    case win32::ItemKind::file:
        return Kind::file;
    case win32::ItemKind::folder:
        return Kind::folder;
    case win32::ItemKind::link:
        return Kind::link;
    case win32::ItemKind::other:
        break;
    }
    return Kind::other;
}

// An item found by path or listing has no volume of its own, so the device stays 0 unless the
// caller passes one.
Details detailsFrom(const win32::Item& item, std::uint64_t device = 0) {
    return Details{kindOf(item.kind), item.size, item.modifiedUs, device};
}

Details detailsFrom(const win32::HandleDetails& item) {
    return Details{kindOf(item.kind), item.size, item.modifiedUs, item.volume, item.fileId};
}

win32::Handle handleOf(std::intptr_t handle) {
    return reinterpret_cast<win32::Handle>(handle);
}

// Open items keep their handle as an integer, where a negative value means that nothing is held.
// handleOf is the way back.
std::intptr_t held(win32::Handle handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// For destructors and move assignment, which have nobody to report a failed close to. File::close
// is the way to close and learn of an error.
void closeQuietly(std::intptr_t handle) {
    if (handle >= 0) {
        win32::closeHandle(handleOf(handle));
    }
}

// Tells whether every surrogate has its other half. The units D83D DE00 pass as a pair, with the
// second one skipped; D83D at the end of the name, or DE00 without a high half before it, fails.
bool validUtf16(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name[i + 1].isLowSurrogate()) {
                return false;
            }
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

Kind kindOf(const QString& path) {
    const auto item = win32::findItem(wide(path));
    return item ? kindOf(item->kind) : Kind::missing;
}

std::optional<Identity> identityOf(const QString& path) {
    const auto found = win32::identityAt(wide(path));
    if (!found) {
        return std::nullopt;
    }
    return Identity{found->volume, found->fileId};
}

// Looks at the item itself first and makes a second lookup only for a link that is to be followed.
// The result is empty when either lookup finds nothing.
std::optional<Details> details(const QString& path, bool followLinks) {
    const auto item = win32::findItem(wide(path));
    if (!item) {
        return std::nullopt;
    }
    if (!followLinks || item->kind != win32::ItemKind::link) {
        return detailsFrom(*item);
    }
    const auto target = win32::itemFollowingLinks(wide(path));
    return target ? std::optional<Details>(detailsFrom(*target)) : std::nullopt;
}

// The final path is normalized, so that it has the same form as other paths under these rules.
std::optional<QString> realPath(const QString& path) {
    const auto resolved = win32::finalPath(wide(path));
    if (!resolved) {
        return std::nullopt;
    }
    return windowsPathRules().normalize(QString::fromStdWString(*resolved));
}

QString readLink(const QString& path) {
    std::error_code error;
    const std::optional<std::wstring> target = win32::readLink(wide(path), error);
    // Must come before the dereference below, which needs a target to be present.
    check("Read link", path, error);
    return QString::fromStdWString(*target);
}

namespace {

// Whether a link's target is a folder (Windows makes links to folders and to files differently);
// a relative target is taken from the folder that holds the link.
bool leadsToFolder(const QString& target, const QString& folder) {
    const PathRules& rules = windowsPathRules();
    const auto found = details(rules.isFullPath(target) ? target : rules.join(folder, target), true);
    // A target that is not found counts as no folder, so a link made before its target exists
    // becomes a file link.
    return found && found->kind == Kind::folder;
}

} // namespace

void makeLink(const QString& target, const QString& path) {
    const bool toFolder = leadsToFolder(target, windowsPathRules().dirname(path));
    check("Create link", path, win32::createSymbolicLink(wide(target), wide(path), toFolder));
}

void makeFolder(const QString& path) {
    check("Create folder", path, win32::createFolder(wide(path)));
}

// Creates the path from its root downwards, adding one part per round. For "C:\a\b" the root is
// skipped, then "C:\a" and "C:\a\b" are created in that order.
void makeFolders(const QString& path) {
    const PathRules& rules = windowsPathRules();
    const QStringList parts = rules.split(rules.normalize(path));
    QString current;
    for (const QString& part : parts) {
        current = current.isEmpty() ? part : rules.join(current, part);
        if (rules.rootLength(current) == current.size()) {
            continue; // the drive or share itself
        }
        const std::error_code error = win32::createFolder(wide(current));
        // Creating first and looking only after a clash leaves no gap between a look and the
        // creation: a folder made by another process in the meantime is accepted.
        if (!error || (error == std::errc::file_exists && kindOf(current) == Kind::folder)) {
            continue;
        }
        // Something other than a folder holds the name, so the error says that rather than that
        // the name exists.
        fail("Create folder", current,
             error == std::errc::file_exists ? std::make_error_code(std::errc::not_a_directory) : error);
    }
}

void renameNoReplace(const QString& from, const QString& to) {
    const std::error_code error = win32::moveNoReplace(wide(from), wide(to));
    // A clash is about the name already taken, so it is reported with the target path; other
    // errors name the source.
    check("Rename", error == std::errc::file_exists ? to : from, error);
}

void removeFile(const QString& path) {
    check("Delete", path, win32::removeFile(wide(path)));
}

void removeFolder(const QString& path) {
    check("Delete folder", path, win32::removeFolder(wide(path)));
}

// The state of one listing. Each constructor sets one of the two listings, and next() reads from
// whichever is set. `last` is overwritten by each step, and is meaningful only while `haveLast` is
// true.
struct FolderReader::State {
    QString path;
    // By path, or of an open folder.
    std::unique_ptr<win32::FolderListing> listing;
    std::unique_ptr<win32::HandleListing> handleListing;
    std::uint64_t device = 0;
    win32::Item last;
    bool haveLast = false;
};

FolderReader::FolderReader(const QString& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    std::error_code error;
    state_->listing = std::make_unique<win32::FolderListing>(wide(path), error);
    check("List folder", path, error);
}

FolderReader::FolderReader(const Folder& folder) : state_(std::make_unique<State>()) {
    state_->path = folder.path();
    // Listed entries carry no volume, so the folder's own is read once here and given to each
    // entry's details.
    state_->device = folder.details().device;
    std::error_code error;
    state_->handleListing = std::make_unique<win32::HandleListing>(handleOf(folder.native()), error);
    check("List folder", folder.path(), error);
}

FolderReader::~FolderReader() = default;

bool FolderReader::next(Entry& entry) {
    std::error_code error;
    state_->haveLast = state_->listing ? state_->listing->next(state_->last, error)
                                       : state_->handleListing->next(state_->last, error);
    check("List folder", state_->path, error);
    if (!state_->haveLast) {
        return false;
    }
    entry.name = textOfUnits(state_->last.name);
    entry.validName = validUtf16(entry.name);
    entry.shownName.clear();
    if (!entry.validName) {
        entry.shownName = entry.name;
        entry.name.clear();
    }
    entry.kind = kindOf(state_->last.kind);
    return true;
}

// Answers from the entry that next() read last, without another call to the system. Empty before
// the first entry and after the last.
std::optional<Details> FolderReader::details() const {
    if (!state_->haveLast) {
        return std::nullopt;
    }
    return detailsFrom(state_->last, state_->device); // a link's own details: links are not followed
}

std::optional<QString> pseudoFileSystem(const QString&) {
    return std::nullopt; // Windows has no kernel file systems mounted among the user's folders
}

void _forceComponentWalk(bool) {} // the walk goes component by component always

// ---- Open folders and files ----

Folder::~Folder() {
    closeQuietly(handle_);
}

// The source is left with -1, so its destructor closes nothing and the handle has one owner.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this test a self-assignment would close the handle that it is about to keep.
    if (this != &other) {
        closeQuietly(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

// The path is kept as given. It serves messages and the paths of items below; items themselves are
// opened through the handle.
Folder Folder::open(const QString& path) {
    std::error_code error;
    const win32::Handle handle = win32::openFolderPath(wide(path), error);
    check("Open folder", path, error);
    return Folder(held(handle), path);
}

// Takes full paths only, since a relative one would depend on the current folder. The handle is
// opened by the normalized path, while the Folder keeps the caller's spelling.
Folder Folder::openRoot(const QString& path) {
    const PathRules& rules = windowsPathRules();
    if (!rules.isFullPath(path)) {
        fail("Open folder", path, std::make_error_code(std::errc::invalid_argument));
    }
    std::error_code error;
    const win32::Handle handle = win32::openRootPath(wide(rules.normalize(path)), error);
    if (error == win32::RootedError::escapes) {
        error = win32::RootedError::link; // the path itself leads elsewhere than it says
    }
    check("Open folder", path, error);
    return Folder(held(handle), path);
}

QString Folder::pathOf(const QString& name) const {
    return windowsPathRules().join(path_, name);
}

// The copy has a handle of its own, so either Folder can be closed or destroyed without affecting
// the other.
Folder Folder::duplicate() const {
    std::error_code error;
    const win32::Handle handle = win32::duplicateHandle(handleOf(handle_), error);
    check("Open folder", path_, error);
    return Folder(held(handle), path_);
}

Details Folder::details() const {
    std::error_code error;
    const auto found = win32::detailsOf(handleOf(handle_), error);
    check("Read folder", path_, error);
    return detailsFrom(*found);
}

// The error is not looked at: a failed lookup of whatever cause gives an empty result, which
// kindOf turns into Kind::missing.
std::optional<Details> Folder::detailsOf(const QString& name) const {
    std::error_code error;
    const auto found = win32::detailsAt(handleOf(handle_), wide(name), error);
    return found ? std::optional<Details>(detailsFrom(*found)) : std::nullopt;
}

Kind Folder::kindOf(const QString& name) const {
    const std::optional<Details> found = detailsOf(name);
    return found ? found->kind : Kind::missing;
}

Folder Folder::folder(const QString& name) const {
    std::error_code error;
    const win32::Handle handle = win32::openFolderAt(handleOf(handle_), wide(name), error);
    check("Open folder", pathOf(name), error);
    return Folder(held(handle), pathOf(name));
}

File Folder::file(const QString& name) const {
    std::error_code error;
    const win32::Handle handle = win32::openFileAt(handleOf(handle_), wide(name), error);
    check("Open file", pathOf(name), error);
    return File(held(handle), pathOf(name));
}

File Folder::createFile(const QString& name, bool existing, bool truncate) const {
    // `truncate` counts only together with `existing`. By default a taken name is an error; with
    // `existing` alone the file is opened with its contents kept.
    const win32::CreateMode mode = !existing  ? win32::CreateMode::newOnly
                                   : truncate ? win32::CreateMode::truncate
                                              : win32::CreateMode::openOrCreate;
    std::error_code error;
    const win32::Handle handle = win32::createFileAt(handleOf(handle_), wide(name), mode, error);
    check("Create file", pathOf(name), error);
    return File(held(handle), pathOf(name));
}

void Folder::makeFolder(const QString& name) const {
    check("Create folder", pathOf(name), win32::createFolderAt(handleOf(handle_), wide(name)));
}

void Folder::removeFile(const QString& name) const {
    check("Delete", pathOf(name), win32::removeFileAt(handleOf(handle_), wide(name)));
}

void Folder::removeFolder(const QString& name) const {
    check("Delete folder", pathOf(name), win32::removeFolderAt(handleOf(handle_), wide(name)));
}

QString Folder::readLink(const QString& name) const {
    std::error_code error;
    const std::optional<std::wstring> target = win32::readLinkAt(handleOf(handle_), wide(name), error);
    check("Read link", pathOf(name), error);
    return QString::fromStdWString(*target);
}

// The link is created through the open folder, but whether its target is a folder is looked up by
// path, with a relative target taken from path_.
void Folder::makeLink(const QString& target, const QString& name) const {
    check("Create link", pathOf(name),
          win32::createLinkAt(handleOf(handle_), wide(name), wide(target), leadsToFolder(target, path_)));
}

// Both names are relative to open folders, which may be the same one. On a clash the error names
// the target, otherwise the source.
void Folder::rename(const QString& name, const Folder& to, const QString& toName) const {
    const std::error_code error =
        win32::renameAt(handleOf(handle_), wide(name), handleOf(to.handle_), wide(toName));
    check("Rename", error == std::errc::file_exists ? to.pathOf(toName) : pathOf(name), error);
}

namespace {

// The walk's steps over handles: every item opened by name relative to its folder, never through a
// link at the name, and checked by its final path to lie beneath the root, so that a link the
// system follows without showing it cannot lead out.
class HandleSteps final : public WalkSteps {
public:
    Found look(const Folder& root, const Folder& current, const QString& name, bool last) const override {
        std::error_code error;
        // The last item's final path is checked here; a folder on the way once it is open.
        const auto found = win32::detailsAt(handleOf(current.native()), wide(name), error,
                                            last ? handleOf(root.native()) : nullptr);
        if (!found) {
            if (error == std::errc::no_such_file_or_directory) {
                return Found::missing;
            }
            fail("Open folder", current.pathOf(name), error);
        }
        return found->kind == win32::ItemKind::link ? Found::link : Found::other;
    }

    QString linkTarget(const Folder& current, const QString& name) const override {
        return QString::fromStdWString(win32::withoutVerbatimPrefix(current.readLink(name).toStdWString()));
    }

    std::optional<Folder> open(const Folder& root, const Folder& current,
                               const QString& name) const override {
        std::optional<Folder> opened;
        try {
            opened = current.folder(name);
        } catch (const FileSystemError& failure) {
            if (failure.errorNumber() == ELOOP) {
                return std::nullopt;
            }
            throw;
        }
        if (!win32::liesBeneath(handleOf(opened->native()), handleOf(root.native()))) {
            throw OutsideRoot(QStringLiteral("Open"), current.pathOf(name), EXDEV);
        }
        return opened;
    }
};

const HandleSteps steps;

} // namespace

Place Folder::locate(const QStringList& components, Walk how) const {
    if (components.isEmpty()) {
        return {std::make_shared<const Folder>(duplicate()), QString()};
    }
    return walkBeneath(*this, components, how, steps);
}

File::~File() {
    closeQuietly(handle_);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        closeQuietly(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Opens the parent folder first and then the name relative to it, so a file opened by path follows
// the same rules as one opened from a Folder.
File File::open(const QString& path) {
    const PathRules& rules = windowsPathRules();
    return Folder::open(rules.dirname(path)).file(rules.basename(path));
}

Details File::details() const {
    std::error_code error;
    const auto found = win32::detailsOf(handleOf(handle_), error);
    check("Read file", path_, error);
    return detailsFrom(*found);
}

QByteArray File::read(std::int64_t offset, std::int64_t count) const {
    // A negative count is read as 0. The buffer starts uninitialized, so it must be cut to what
    // was read before it is returned.
    QByteArray bytes(static_cast<qsizetype>(std::max<std::int64_t>(0, count)), Qt::Uninitialized);
    std::error_code error;
    const std::size_t done =
        win32::readAt(handleOf(handle_), offset, bytes.data(), static_cast<std::size_t>(bytes.size()), error);
    check("Read file", path_, error);
    // Fewer bytes than asked for are no error: when 30 of 100 are read, the result holds 30.
    bytes.truncate(static_cast<qsizetype>(done));
    return bytes;
}

void File::write(QByteArrayView bytes) {
    check("Write file", path_,
          win32::writeAll(handleOf(handle_), bytes.data(), static_cast<std::size_t>(bytes.size())));
}

void File::truncate(std::int64_t length) {
    check("Write file", path_, win32::truncate(handleOf(handle_), length));
}

// The handle is given up before it is closed, so the destructor does not close it a second time,
// even when this throws. A failure counts as a write error. Calling it again does nothing.
void File::close() {
    const std::intptr_t handle = std::exchange(handle_, -1);
    if (handle >= 0) {
        check("Write file", path_, win32::closeReporting(handleOf(handle)));
    }
}

bool copyFile(const Folder& from, const QString& name, const Folder& to, const QString& toName,
              const std::stop_token& stop) {
    const File in = from.file(name);
    // Created exclusively: never an existing file, never through a link at the target.
    File out = to.createFile(toName);
    // The contents go in one call of the system's: a stop is seen before it only.
    if (stop.stop_requested()) {
        return false;
    }
    check("Copy file", out.path(), win32::copyContents(handleOf(in.native()), handleOf(out.native())));
    out.close();
    return true;
}

} // namespace quillbox::files
