// File-system primitives on Windows (win32/file_system.h): symbolic links and junctions are links;
// other reparse points (cloud placeholders, deduplicated files) are ordinary items. Listings carry
// each entry's attributes, size and time, so a walk needs no call per item.
#include "core/file_system.h"

#include "core/path_rules.h"
#include "core/utf16_text.h"
#include "win32/file_system.h"

#include <cerrno>

namespace quillbox::files {

namespace {

std::wstring wide(const QString& path) {
    return path.toStdWString();
}

// Turns an error code into an exception that callers can tell apart: an existing target becomes
// TargetExists, cross-device and invalid-argument errors keep their errno number, and the rest
// carry only the message text.
[[noreturn]] void fail(const char* action, const QString& path, std::error_code error) {
    const QString what = QString::fromLatin1(action);
    if (error == std::errc::file_exists) {
        throw TargetExists(what, path, EEXIST);
    }
    if (error == std::errc::cross_device_link) {
        throw FileSystemError(what, path, EXDEV);
    }
    if (error == std::errc::invalid_argument) {
        throw FileSystemError(what, path, EINVAL);
    }
    throw FileSystemError(what, path, QString::fromStdString(error.message()));
}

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

Details detailsOf(const win32::Item& item) {
    return Details{kindOf(item.kind), item.size, item.modifiedUs};
}

// True when every surrogate belongs to a high-low pair: D83D DE00 passes, while D83D at the end or
// DE00 without a high one before it fails. Windows itself accepts such broken names.
bool validUtf16(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name[i + 1].isLowSurrogate()) {
                return false;
            }
            // Skips the low half, which the next turn would otherwise take for a lone one.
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

std::optional<Details> details(const QString& path, bool followLinks) {
    const auto item = win32::findItem(wide(path));
    if (!item) {
        return std::nullopt;
    }
    if (!followLinks || item->kind != win32::ItemKind::link) {
        return detailsOf(*item);
    }
    const auto target = win32::itemFollowingLinks(wide(path));
    // A link whose target cannot be found gives nullopt, although the link itself exists.
    return target ? std::optional<Details>(detailsOf(*target)) : std::nullopt;
}

std::optional<QString> realPath(const QString& path) {
    const auto resolved = win32::finalPath(wide(path));
    if (!resolved) {
        return std::nullopt;
    }
    return windowsPathRules().normalize(QString::fromStdWString(*resolved));
}

QString readLink(const QString& path) {
    // Reading a reparse point's target text needs the driver kit's structures; a link whose target
    // is gone is treated by its callers as leading nowhere known.
    fail("Read link", path, std::make_error_code(std::errc::not_supported));
}

void makeLink(const QString& target, const QString& path) {
    const PathRules& rules = windowsPathRules();
    // Windows records in a link whether it leads to a folder, so the target is looked up first. A
    // relative target counts from the link's own folder: for a link C:\a\link to b, that is
    // C:\a\b. The link itself still gets the target as given.
    const QString resolvedTarget =
        rules.isFullPath(target) ? target : rules.join(rules.dirname(path), target);
    check("Create link", path,
          win32::createSymbolicLink(wide(target), wide(path), kindOf(resolvedTarget) == Kind::folder));
}

void makeFolder(const QString& path) {
    check("Create folder", path, win32::createFolder(wide(path)));
}

// Creates the levels from the root down: for C:\a\b first C:\a, then C:\a\b. Levels made before a
// failure stay.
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
        // Creating first and asking afterwards also copes with another process making the same
        // folder in between. A link at that name is not accepted, even one that leads to a folder.
        if (!error || (error == std::errc::file_exists && kindOf(current) == Kind::folder)) {
            continue;
        }
        // Something other than a folder holds the name. It is reported as not_a_directory, because
        // file_exists would make fail() throw TargetExists.
        fail("Create folder", current,
             error == std::errc::file_exists ? std::make_error_code(std::errc::not_a_directory) : error);
    }
}

void renameNoReplace(const QString& from, const QString& to) {
    const std::error_code error = win32::moveNoReplace(wide(from), wide(to));
    // A taken name concerns the target, so the exception then names the target; other errors name
    // the source.
    check("Rename", error == std::errc::file_exists ? to : from, error);
}

void copyFile(const QString& from, const QString& to) {
    const std::error_code error = win32::copyNoReplace(wide(from), wide(to));
    check("Copy file", error == std::errc::file_exists ? to : from, error);
}

void removeFile(const QString& path) {
    check("Delete", path, win32::removeFile(wide(path)));
}

void removeFolder(const QString& path) {
    check("Delete folder", path, win32::removeFolder(wide(path)));
}

// The item of the latest next() stays in last, where details() finds it; haveLast is false before
// the first call and after the end of the listing.
struct FolderReader::State {
    QString path;
    std::unique_ptr<win32::FolderListing> listing;
    win32::Item last;
    bool haveLast = false;
};

FolderReader::FolderReader(const QString& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    std::error_code error;
    state_->listing = std::make_unique<win32::FolderListing>(wide(path), error);
    check("List folder", path, error);
}

FolderReader::~FolderReader() = default;

bool FolderReader::next(Entry& entry) {
    std::error_code error;
    state_->haveLast = state_->listing->next(state_->last, error);
    check("List folder", state_->path, error);
    if (!state_->haveLast) {
        return false;
    }
    // Unit for unit, so that a leading U+FEFF stays part of the name.
    entry.name = textOfUnits(state_->last.name);
    entry.validName = validUtf16(entry.name);
    if (!entry.validName) {
        // The entry is still handed out, with an empty name, so callers must look at validName
        // before they build a path from it.
        entry.name.clear();
    }
    entry.kind = kindOf(state_->last.kind);
    return true;
}

// Answers from the listing's own data without another call to the system, and gives nullopt when
// there is no current entry.
std::optional<Details> FolderReader::details() const {
    if (!state_->haveLast) {
        return std::nullopt;
    }
    return detailsOf(state_->last); // a link's own details: links are not followed
}

std::optional<QString> pseudoFileSystem(const QString&) {
    return std::nullopt; // Windows has no kernel file systems mounted among the user's folders
}

void _forceComponentWalk(bool) {}

} // namespace quillbox::files
