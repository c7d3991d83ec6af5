#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Change notifications for a whole folder tree: one overlapped ReadDirectoryChangesW request at a
// time on the root. The request's completion sets an event that the caller waits on (on its own
// event loop); collect() then hands over what happened and sends the next request before anything
// is reported, so nothing is missed meanwhile.
namespace quillbox::win32 {

struct DirectoryChange {
    enum class Action { added, removed, modified, renamed };
    Action action = Action::modified;
    std::wstring name; // below the root, as the system reports it ("sub\file.txt")
    // For a rename inside the tree: the new name. Absent for a rename whose new name fell outside
    // the tree (the item left it).
    std::optional<std::wstring> newName;
    bool isFolder = false; // of the item as it is now (the new name for a rename); false once gone
};

class DirectoryChanges {
public:
    // Opens the root and sends the first request. Absent with the error when the root cannot be
    // watched.
    static std::unique_ptr<DirectoryChanges> open(const std::filesystem::path& root, std::error_code& error);

    // Cancels the request in flight, waits for the cancellation and closes every handle.
    ~DirectoryChanges();
    DirectoryChanges(const DirectoryChanges&) = delete;
    DirectoryChanges& operator=(const DirectoryChanges&) = delete;

    // The manual-reset event (a HANDLE) that is set while a request has completed.
    void* event() const noexcept;

    struct Batch {
        std::vector<DirectoryChange> changes;
        // No request follows: the buffer overflowed (changes were lost), the request failed or the
        // root is gone. The caller starts over.
        bool ended = false;
    };

    // The completed request's changes, renames paired; absent while the request is still in
    // flight or after the end.
    std::optional<Batch> collect();

private:
    DirectoryChanges();
    bool request();

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillbox::win32
