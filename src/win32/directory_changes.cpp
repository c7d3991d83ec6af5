/*
 * Watches a folder tree with one overlapped request at a time. open() starts the first request,
 * the caller waits on event(), and collect() copies the finished records, issues the next request
 * and translates the records into changes. State holds the buffer and OVERLAPPED that the system
 * writes to while a request is pending, so they must stay in place until it completes. Once a
 * batch is marked ended, no further request is made and later calls return nothing.
 */
#include "win32/directory_changes.h"

#include "win32/error.h"
#include "win32/file_system.h"
#include "win32/unique_handle.h"

namespace quillbox::win32 {

namespace {

constexpr DWORD notifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                               FILE_NOTIFY_CHANGE_ATTRIBUTES;
// 64 KiB: the most a request on a network share may ask for.
constexpr std::size_t bufferWords = 64 * 1024 / sizeof(DWORD);

// A copy of one entry, needed because the next request reuses the buffer.
struct Record {
    DWORD action;
    std::wstring name;
};

} // namespace

struct DirectoryChanges::State {
    std::wstring root;
    UniqueHandle folder;
    UniqueHandle event;
    OVERLAPPED overlapped{};
    // Made of DWORDs because the system requires the buffer to be aligned to them.
    std::vector<DWORD> buffer = std::vector<DWORD>(bufferWords);
    // True from a successful request until collect() sees it finish; the destructor relies on it
    // to know whether to cancel.
    bool pending = false;
    bool ended = false;

    // A drive root already ends in a backslash: "C:\" and "a" give "C:\a", while "C:\data" gives
    // "C:\data\a".
    std::wstring below(const std::wstring& name) const {
        return root.empty() || root.back() == L'\\' ? root + name : root + L'\\' + name;
    }

    std::vector<Record> records(DWORD bytes) const {
        std::vector<Record> list;
        const auto* base = reinterpret_cast<const char*>(buffer.data());
        for (DWORD offset = 0; offset < bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
            // The name has no terminator and its length is in bytes, so 10 bytes make 5
            // characters.
            list.push_back(
                {info->Action, std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR))});
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
        return list;
    }
};

DirectoryChanges::DirectoryChanges() : state_(std::make_unique<State>()) {}

std::unique_ptr<DirectoryChanges> DirectoryChanges::open(const std::filesystem::path& root,
                                                         std::error_code& error) {
    error.clear();
    std::unique_ptr<DirectoryChanges> changes(new DirectoryChanges());
    State& state = *changes->state_;
    state.root = root.wstring();
    // Backup semantics are needed to open a folder at all, and the overlapped flag lets requests
    // run without blocking. Full sharing lets other programs go on changing or deleting the
    // folder.
    state.folder.reset(::CreateFileW(
        state.root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!state.folder) {
        error = lastError();
        return nullptr;
    }
    // Manual reset, so it stays signalled until request() or collect() resets it.
    state.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state.event || !changes->request()) {
        error = lastError();
        return nullptr;
    }
    return changes;
}

// Cancelling only asks for an end; the wait that follows keeps the buffer alive until the system
// has stopped using it.
DirectoryChanges::~DirectoryChanges() {
    if (state_->pending) {
        ::CancelIoEx(state_->folder.get(), &state_->overlapped);
        DWORD bytes = 0;
        ::GetOverlappedResult(state_->folder.get(), &state_->overlapped, &bytes, TRUE);
    }
}

void* DirectoryChanges::event() const noexcept {
    return state_->event.get();
}

// Must not be called while a request is pending, as it clears the OVERLAPPED and reuses the
// buffer. The read is its last system call, so open() can still fetch the error afterwards.
bool DirectoryChanges::request() {
    State& state = *state_;
    ::ResetEvent(state.event.get());
    state.overlapped = {};
    state.overlapped.hEvent = state.event.get();
    state.pending = ::ReadDirectoryChangesW(state.folder.get(), state.buffer.data(),
                                            static_cast<DWORD>(state.buffer.size() * sizeof(DWORD)), TRUE,
                                            notifyFilter, nullptr, &state.overlapped, nullptr) != FALSE;
    return state.pending;
}

std::optional<DirectoryChanges::Batch> DirectoryChanges::collect() {
    State& state = *state_;
    if (state.ended || !state.pending) {
        return std::nullopt;
    }
    DWORD bytes = 0;
    const bool done = ::GetOverlappedResult(state.folder.get(), &state.overlapped, &bytes, FALSE) != FALSE;
    // Still running: the request stays pending and collect() can be called again later.
    if (!done && ::GetLastError() == ERROR_IO_INCOMPLETE) {
        return std::nullopt;
    }
    state.pending = false;
    Batch batch;
    // Success with zero bytes means the changes overflowed the buffer and their details are lost.
    // The event is reset so that a waiting caller does not wake again and again.
    if (!done || bytes == 0) {
        // Failed, the root is gone, or more changes than the buffer holds.
        state.ended = batch.ended = true;
        ::ResetEvent(state.event.get());
        return batch;
    }
    const std::vector<Record> records = state.records(bytes);
    // The next request goes out before the records are handed on, so nothing is missed meanwhile.
    if (!request()) {
        // The records already copied are still delivered, in the same batch that reports the end.
        state.ended = batch.ended = true;
        ::ResetEvent(state.event.get());
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        DirectoryChange change;
        change.name = record.name;
        switch (record.action) {
        case FILE_ACTION_ADDED:
        case FILE_ACTION_RENAMED_NEW_NAME: // the new name of an item that came from outside
            change.action = DirectoryChange::Action::added;
            // Looked up on disk now, so it reflects the item's present state, not its state when
            // the change happened.
            change.isFolder = isPlainFolder(state.below(record.name));
            break;
        // The item is gone, so there is nothing to look up and isFolder keeps its default.
        case FILE_ACTION_REMOVED:
            change.action = DirectoryChange::Action::removed;
            break;
        case FILE_ACTION_MODIFIED:
            change.action = DirectoryChange::Action::modified;
            change.isFolder = isPlainFolder(state.below(record.name));
            break;
        case FILE_ACTION_RENAMED_OLD_NAME:
            change.action = DirectoryChange::Action::renamed;
            // Old name "a" followed by new name "b" becomes one change, and ++i skips the second
            // record. An old name without its partner is reported with no newName; a new name that
            // opens the next batch then counts as added.
            if (i + 1 < records.size() && records[i + 1].action == FILE_ACTION_RENAMED_NEW_NAME) {
                change.newName = records[++i].name;
                change.isFolder = isPlainFolder(state.below(*change.newName));
            }
            break;
        default:
            // Continues the for loop, so an unknown action adds no change.
            continue;
        }
        batch.changes.push_back(std::move(change));
    }
    return batch;
}

} // namespace quillbox::win32
