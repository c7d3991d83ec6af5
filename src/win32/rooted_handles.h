#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Opening items beneath a shared folder by handles, so that a link swapped in between a check and
// a use cannot lead outside: the folder is held open, the path below it is opened one name at a
// time (each name itself, never what a link at it leads to), every folder on the way stays open
// without sharing deletion (so it cannot be renamed or replaced meanwhile), a link or junction is
// followed only when where it leads lies beneath the folder, and the final path of every opened
// item (GetFinalPathNameByHandleW) must lie beneath the folder's own.
namespace quillbox::win32 {

enum class RootedError {
    escapes = 1, // the path leads outside the held folder
    invalidName, // an empty, ".", ".." or otherwise unusable name, or a stream name (":")
    notAFile,    // content was asked for and the item is not a regular file
    notAFolder,  // a folder was asked for, or a name follows something that is not one
    link,        // a link or junction where none may be
    notALink,    // a link's target was asked for and the item is not one
};

const std::error_category& rootedCategory();
std::error_code make_error_code(RootedError error);

enum class Access {
    query,     // attributes only
    read,      // a file's content, or a folder's listing
    readWrite, // a file's content
};

enum class Expect { any, file, folder };

// An item opened beneath a held folder: its handle (closed with the object) and its final path.
class RootedItem {
public:
    RootedItem(RootedItem&&) noexcept;
    RootedItem& operator=(RootedItem&&) noexcept;
    ~RootedItem();

    void* handle() const noexcept { return handle_; }
    // As GetFinalPathNameByHandleW gives it ("\\?\C:\…").
    const std::wstring& finalPath() const noexcept { return finalPath_; }
    bool isFolder() const noexcept { return folder_; }

private:
    friend class HeldFolder;
    RootedItem(void* handle, std::wstring finalPath, bool folder);

    void* handle_ = nullptr;
    std::wstring finalPath_;
    bool folder_ = false;
};

// A shared folder held open for the walks beneath it.
class HeldFolder {
public:
    // Opens the folder (links along its own path are resolved once, here). Absent with the error
    // when it cannot be opened or is not a folder.
    static std::optional<HeldFolder> open(const std::filesystem::path& folder, std::error_code& error);

    HeldFolder(HeldFolder&&) noexcept;
    HeldFolder& operator=(HeldFolder&&) noexcept;
    ~HeldFolder();

    const std::wstring& finalPath() const noexcept;

    // Opens `relative` (names separated by "\" or "/"; empty for the folder itself) beneath the
    // folder. RootedError::escapes when it, or a link on the way, leads outside; the system's
    // error when a name is missing or cannot be opened.
    std::optional<RootedItem> openBeneath(std::wstring_view relative, Access access, Expect expect,
                                          std::error_code& error) const;

private:
    explicit HeldFolder(RootedItem root);
    std::unique_ptr<RootedItem> root_;
};

// Whether a final path is the folder's own or lies below it; names compare as Windows compares
// them (without case).
bool isBeneath(std::wstring_view path, std::wstring_view folder);

} // namespace quillbox::win32

template <> struct std::is_error_code_enum<quillbox::win32::RootedError> : std::true_type {};
