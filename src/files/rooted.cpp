#include "files/rooted.h"

#include <cerrno>
#include <memory>
#include <mutex>

namespace quillbox::rooted {

namespace {

std::mutex hookMutex;
std::shared_ptr<const std::function<void(std::string_view)>> hookInstalled;

[[noreturn]] void refuse(const SandboxedPath& path) {
    throw SandboxViolation(QStringLiteral("Path is outside the folders shared with Pellomar: ") +
                           path.requested());
}

// Refuses a walk that passes through a private place: the sandbox judged the path by what was
// there when it checked; this judges what the walk reaches now, by each folder's identity.
void checkPrivate(const files::Folder& root, const SandboxedPath& path, files::Walk how) {
    const PrivatePlaces* places = path.privatePlaces().get();
    if (places == nullptr) {
        return;
    }
    const auto refusePrivate = [&] {
        throw SandboxViolation(QStringLiteral("Protected path: ") + path.requested());
    };
    const files::Details own = root.details();
    if (const PrivatePlaces::Place* place = places->placeOf({own.device, own.fileId});
        place != nullptr && place->kind == PrivatePlaces::Kind::own) {
        refusePrivate();
    }
    const QStringList& components = path.components();
    for (qsizetype count = 1; count <= components.size(); ++count) {
        std::optional<files::Details> reached;
        try {
            const bool last = count == components.size();
            const files::Place place =
                root.locate(components.first(count), {.followLast = !last || how.followLast});
            reached = place.name.isEmpty() ? place.folder->details() : place.folder->detailsOf(place.name);
        } catch (const FileSystemError&) {
            // The rest is missing (whatever the walk makes there is new), or leads out of the
            // root, which the walk itself refuses.
            return;
        }
        if (!reached || reached->kind == files::Kind::missing) {
            return;
        }
        if (places->placeOf({reached->device, reached->fileId}) != nullptr) {
            refusePrivate();
        }
    }
}

} // namespace

files::Place locate(const SandboxedPath& path, files::Walk how) {
    try {
        const files::Folder root = files::Folder::openRoot(path.root());
        checkPrivate(root, path, how);
        return root.locate(path.components(), how);
    } catch (const files::OutsideRoot&) {
        refuse(path);
    }
}

std::optional<files::Details> details(const SandboxedPath& path) {
    files::Place place;
    try {
        place = locate(path, {.followLast = false});
    } catch (const FileSystemError&) {
        // Only a FileSystemError becomes "nothing"; the SandboxViolation that locate throws for a
        // walk out of the root still reaches the caller.
        return std::nullopt;
    }
    if (place.name.isEmpty()) {
        try {
            return place.folder->details();
        } catch (const FileSystemError&) {
            return std::nullopt;
        }
    }
    return place.folder->detailsOf(place.name);
}

// A walk that failed with a FileSystemError also reads as missing here, so the answer does not
// prove that the item is absent.
files::Kind kindOf(const SandboxedPath& path) {
    const std::optional<files::Details> found = details(path);
    return found ? found->kind : files::Kind::missing;
}

files::Folder openFolder(const SandboxedPath& path) {
    const files::Place place = locate(path);
    // The place only shares its folder, so for the root the caller gets a duplicate of its own.
    return place.name.isEmpty() ? place.folder->duplicate() : place.folder->folder(place.name);
}

files::File openFile(const SandboxedPath& path) {
    const files::Place place = locate(path);
    if (place.name.isEmpty()) {
        throw FileSystemError(QStringLiteral("Open file"), path.path(), EISDIR);
    }
    return place.folder->file(place.name);
}

files::Folder makeFolders(const SandboxedPath& path) {
    const files::Place place = locate(path, {.followLast = true, .create = true});
    return place.name.isEmpty() ? place.folder->duplicate() : place.folder->folder(place.name);
}

void setCheckpointHook(std::function<void(std::string_view point)> hook) {
    const std::lock_guard lock(hookMutex);
    hookInstalled =
        hook ? std::make_shared<const std::function<void(std::string_view)>>(std::move(hook)) : nullptr;
}

void checkpoint(std::string_view point) {
    std::shared_ptr<const std::function<void(std::string_view)>> hook;
    {
        // The lock covers only the copy of the pointer. The hook may therefore call
        // setCheckpointHook without a deadlock, and the copy keeps it alive if it is replaced
        // while running; an old hook can still be running after its replacement is set.
        const std::lock_guard lock(hookMutex);
        hook = hookInstalled;
    }
    if (hook) {
        (*hook)(point);
    }
}

} // namespace quillbox::rooted
