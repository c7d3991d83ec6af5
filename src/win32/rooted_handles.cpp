/*
 * Opens a path below a held folder one name at a time and hands back a handle whose final path was
 * found to lie beneath that folder. HeldFolder::open records the folder's resolved path;
 * openBeneath splits the relative path, opens each name itself, follows a link by opening its
 * target, and compares the final path with the recorded one before it goes on. The handles of a
 * walk gather in one vector and close when it returns, except the last, which moves into the
 * RootedItem. Failures come back as an empty optional with an error code, either the system's or a
 * RootedError.
 */
#include "win32/rooted_handles.h"

#include "win32/error.h"
#include "win32/folder_handles.h"
#include "win32/unique_handle.h"

#include <utility>
#include <vector>

namespace quillbox::win32 {

namespace {

class RootedCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "rooted"; }
    std::string message(int code) const override {
        switch (static_cast<RootedError>(code)) {
        case RootedError::escapes:
            return "The path leads outside the folder";
        case RootedError::invalidName:
            return "The path holds a name that cannot be used";
        case RootedError::notAFile:
            return "Not a regular file";
        case RootedError::notAFolder:
            return "Not a folder";
        case RootedError::link:
            return "A link where none may be";
        case RootedError::notALink:
            return "Not a link";
        }
        return "Error " + std::to_string(code);
    }
};

// Without FILE_SHARE_DELETE, an open that asks for data access fails with a sharing violation when
// somebody already holds the item open for deletion.
constexpr DWORD shareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Reading data (a folder's listing) is what makes the sharing rules apply, so a folder on the
// way is held this way and cannot be renamed or deleted while the walk holds it.
constexpr DWORD walkAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

DWORD accessFor(Access access) {
    switch (access) {
    case Access::query:
        // Attributes alone do not bring the sharing rules into play, unlike the data access in
        // walkAccess.
        return FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    case Access::read:
        return GENERIC_READ;
    case Access::readWrite:
        return GENERIC_READ | GENERIC_WRITE;
    }
    return GENERIC_READ;
}

// One query gives both the attributes and the reparse tag; isLink needs the two together.
std::optional<FILE_ATTRIBUTE_TAG_INFO> attributesOf(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        return std::nullopt;
    }
    return info;
}

// Only name surrogates, such as symbolic links and junctions, count as links. Other reparse
// points, for example deduplicated files, stand for themselves and are treated as ordinary items.
bool isLink(const FILE_ATTRIBUTE_TAG_INFO& info) {
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(info.ReparseTag);
}

// The names of a relative path; repeated separators count as one. Absent when a name is unusable.
std::optional<std::vector<std::wstring>> namesOf(std::wstring_view relative) {
    std::vector<std::wstring> names;
    std::size_t start = 0;
    // The bound includes size() so that a trailing separator ends cleanly: for "a\" the second
    // round starts at 2, finds an empty name and stops. An empty path gives an empty list, which
    // openBeneath takes as the folder itself.
    while (start <= relative.size()) {
        const std::size_t end = relative.find_first_of(L"\\/", start);
        const std::wstring_view name =
            relative.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
        if (!name.empty()) {
            // One unusable name refuses the whole path. The split is complete before openBeneath
            // opens anything, so no part of such a path is walked.
            if (!isUsableName(name)) {
                return std::nullopt;
            }
            names.emplace_back(name);
        }
        if (end == std::wstring_view::npos) {
            break;
        }
        start = end + 1;
    }
    return names;
}

// The final path of a drive root already ends in a backslash ("\\?\C:\"). A second one would
// matter, because Windows does not normalise paths that begin with "\\?\".
std::wstring join(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

// The calling thread's last error, never "no error": a failed call always leaves one behind.
std::error_code failure() {
    const std::error_code error = lastError();
    return error ? error : systemError(ERROR_GEN_FAILURE);
}

bool sameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

const std::error_category& rootedCategory() {
    // Error codes compare their categories by address, so there must be exactly one instance.
    static const RootedCategory category;
    return category;
}

// Found by argument-dependent lookup; with the is_error_code_enum specialisation it lets a
// RootedError be assigned straight to a std::error_code.
std::error_code make_error_code(RootedError error) {
    return {static_cast<int>(error), rootedCategory()};
}

bool isBeneath(std::wstring_view path, std::wstring_view folder) {
    // Trimming makes a drive root work: "\\?\C:\" becomes "\\?\C:", and the separator is then
    // looked for in the path itself.
    while (!folder.empty() && folder.back() == L'\\') {
        folder.remove_suffix(1);
    }
    if (folder.empty() || path.size() < folder.size() || !sameText(path.substr(0, folder.size()), folder)) {
        return false;
    }
    // The prefix must end at a name boundary. With the folder "\\?\C:\Share", the path
    // "\\?\C:\Share2" matches the prefix but has "2" where the backslash must be, so it is not
    // beneath.
    return path.size() == folder.size() || path[folder.size()] == L'\\';
}

RootedItem::RootedItem(void* handle, std::wstring finalPath, bool folder)
    : handle_(handle), finalPath_(std::move(finalPath)), folder_(folder) {}

RootedItem::RootedItem(RootedItem&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), finalPath_(std::move(other.finalPath_)),
      folder_(other.folder_) {}

RootedItem& RootedItem::operator=(RootedItem&& other) noexcept {
    // Without this check a self-move would close the handle and then keep its stale value.
    if (this != &other) {
        UniqueHandle(static_cast<HANDLE>(handle_)).reset();
        handle_ = std::exchange(other.handle_, nullptr);
        finalPath_ = std::move(other.finalPath_);
        folder_ = other.folder_;
    }
    return *this;
}

RootedItem::~RootedItem() {
    UniqueHandle(static_cast<HANDLE>(handle_)).reset();
}

HeldFolder::HeldFolder(RootedItem root) : root_(std::make_unique<RootedItem>(std::move(root))) {}
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;
HeldFolder::~HeldFolder() = default;

// Moving a HeldFolder leaves its root_ null, so neither this nor openBeneath may be called on a
// moved-from object.
const std::wstring& HeldFolder::finalPath() const noexcept {
    return root_->finalPath();
}

std::optional<HeldFolder> HeldFolder::open(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    // Shared for deletion: holding a shared folder must not keep its owner from renaming it.
    UniqueHandle handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        error = failure();
        return std::nullopt;
    }
    const auto info = attributesOf(handle.get());
    const auto path = finalPathOf(handle.get());
    if (!info || !path) {
        error = failure();
        return std::nullopt;
    }
    // Backup semantics let CreateFileW open folders but do not keep it from opening files, so the
    // attributes decide.
    if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = RootedError::notAFolder;
        return std::nullopt;
    }
    return HeldFolder(RootedItem(handle.release(), *path, true));
}

std::optional<RootedItem> HeldFolder::openBeneath(std::wstring_view relative, Access access, Expect expect,
                                                  std::error_code& error) const {
    error.clear();
    const auto names = namesOf(relative);
    if (!names) {
        error = RootedError::invalidName;
        return std::nullopt;
    }
    const std::wstring& rootPath = root_->finalPath();
    std::vector<UniqueHandle> held; // every folder on the way, kept open until the end
    std::wstring currentPath = rootPath;
    bool isFolder = true;
    // The folder itself is opened again with the access asked for, by its own final path.
    const std::vector<std::wstring> steps =
        names->empty() ? std::vector<std::wstring>{std::wstring()} : *names;
    // On entry to each round currentPath is the final path of the last folder opened, and held
    // keeps that folder open. For "docs\a.txt" with Access::read, "docs" is opened with walkAccess
    // and only "a.txt" with GENERIC_READ.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        const DWORD wanted = last ? accessFor(access) : walkAccess;
        const std::wstring candidate = steps[i].empty() ? currentPath : join(currentPath, steps[i]);
        UniqueHandle item(::CreateFileW(candidate.c_str(), wanted, shareButDelete, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!item) {
            error = failure();
            return std::nullopt;
        }
        auto info = attributesOf(item.get());
        if (info && isLink(*info)) {
            // A link or junction: where it leads is opened and judged like any other item. The
            // link itself stays held, so it cannot be swapped meanwhile.
            UniqueHandle target(::CreateFileW(candidate.c_str(), wanted, shareButDelete, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (!target) {
                error = failure();
                return std::nullopt;
            }
            // The link's handle has to move into held first; assigning the target over item would
            // otherwise close it.
            held.push_back(std::move(item));
            item = std::move(target);
            // The earlier attributes describe the link, and the folder test below needs those of
            // its target.
            info = attributesOf(item.get());
        }
        const auto path = finalPathOf(item.get());
        if (!info || !path) {
            error = failure();
            return std::nullopt;
        }
        // Checked in every round, before the path is used for the next name. With the root
        // "\\?\C:\Share", a junction inside it that leads to C:\Windows yields "\\?\C:\Windows"
        // and ends the walk here.
        if (!isBeneath(*path, rootPath)) {
            error = RootedError::escapes;
            return std::nullopt;
        }
        isFolder = (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!last && !isFolder) {
            error = RootedError::notAFolder;
            return std::nullopt;
        }
        // The next name is joined to the resolved path, not to the one asked for, so links already
        // followed are not passed through again.
        currentPath = *path;
        held.push_back(std::move(item));
    }
    // There is at least one step, so held is not empty here. The item leaves the vector so that it
    // outlives the other handles; if a check below fails, found closes it.
    UniqueHandle found = std::move(held.back());
    if (expect == Expect::folder && !isFolder) {
        error = RootedError::notAFolder;
        return std::nullopt;
    }
    // Not being a folder is not enough: pipes and character devices are refused by their file
    // type.
    if (expect == Expect::file && (isFolder || ::GetFileType(found.get()) != FILE_TYPE_DISK)) {
        error = RootedError::notAFile;
        return std::nullopt;
    }
    return RootedItem(found.release(), currentPath, isFolder);
}

} // namespace quillbox::win32
