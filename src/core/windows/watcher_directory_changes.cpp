// Change notifications on Windows: one ReadDirectoryChangesW request at a time on the root, for its
// whole subtree, in overlapped mode; the completion event reaches the event loop through a
// QWinEventNotifier, so everything runs on the engine's thread. A move out of the tree arrives as a
// removal and a move into it as an addition; a rename inside it pairs the old and the new name. An
// overflowing buffer, a failed request or the root's deletion ends the subscription.
#include "core/errors.h"
#include "core/path_rules.h"
#include "core/qobject_ptr.h"
#include "core/watcher.h"

#include <QWinEventNotifier>
#include <vector>
#include <windows.h>

namespace quillbox {

namespace {

constexpr DWORD notifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                               FILE_NOTIFY_CHANGE_ATTRIBUTES;
// 64 KiB: the most a request on a network share may ask for.
constexpr std::size_t bufferWords = 64 * 1024 / sizeof(DWORD);

QString lastErrorText() {
    return qt_error_string(static_cast<int>(GetLastError()));
}

bool isFolder(const QString& path) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

class DirectoryChanges final : public WatchSubscription {
public:
    DirectoryChanges(const QString& root, WatchSink sink)
        : root_(windowsPathRules().normalize(root)), sink_(std::move(sink)), buffer_(bufferWords) {
        const QString action = QStringLiteral("Cannot watch folder");
        folder_ = CreateFileW(reinterpret_cast<LPCWSTR>(root_.utf16()), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (folder_ == INVALID_HANDLE_VALUE) {
            throw FileSystemError(action, root, lastErrorText());
        }
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event_ == nullptr || !_request()) {
            const QString message = lastErrorText();
            _close();
            throw FileSystemError(action, root, message);
        }
        notifier_.reset(new QWinEventNotifier(event_));
        QObject::connect(notifier_.get(), &QWinEventNotifier::activated, notifier_.get(),
                         [this] { _onCompleted(); });
    }

    ~DirectoryChanges() override {
        *alive_ = false;
        if (notifier_) {
            notifier_->setEnabled(false);
        }
        _close();
    }

    DirectoryChanges(const DirectoryChanges&) = delete;
    DirectoryChanges& operator=(const DirectoryChanges&) = delete;

private:
    struct Record {
        DWORD action;
        QString path;
    };

    bool _request() {
        ResetEvent(event_);
        overlapped_ = {};
        overlapped_.hEvent = event_;
        pending_ =
            ReadDirectoryChangesW(folder_, buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)),
                                  TRUE, notifyFilter, nullptr, &overlapped_, nullptr) != FALSE;
        return pending_;
    }

    // Cancels the request in flight and waits for the cancellation, then closes both handles.
    void _close() {
        if (pending_) {
            CancelIoEx(folder_, &overlapped_);
            DWORD bytes = 0;
            GetOverlappedResult(folder_, &overlapped_, &bytes, TRUE);
            pending_ = false;
        }
        if (event_ != nullptr) {
            CloseHandle(event_);
            event_ = nullptr;
        }
        if (folder_ != INVALID_HANDLE_VALUE) {
            CloseHandle(folder_);
            folder_ = INVALID_HANDLE_VALUE;
        }
    }

    void _onCompleted() {
        if (ended_ || !pending_) {
            return;
        }
        const WatchSink sink = sink_; // a sink call may destroy this object
        const auto alive = alive_;
        DWORD bytes = 0;
        const bool done = GetOverlappedResult(folder_, &overlapped_, &bytes, FALSE) != FALSE;
        if (!done && GetLastError() == ERROR_IO_INCOMPLETE) {
            return;
        }
        pending_ = false;
        if (!done || bytes == 0) {
            // Failed, the root is gone, or more changes than the buffer holds: start over.
            _end(sink);
            return;
        }
        const std::vector<Record> records = _records(bytes);
        // The next request goes out before the records are handed on, so nothing is missed meanwhile.
        const bool requested = _request();

        const auto report = [&sink, &alive](FileEvent event) {
            if (sink.onEvent) {
                sink.onEvent(event);
            }
            return *alive;
        };
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Record& record = records[i];
            FileEvent event;
            event.path = record.path;
            switch (record.action) {
            case FILE_ACTION_ADDED:
                event.kind = FileEvent::Kind::created;
                event.isFolder = isFolder(record.path);
                break;
            case FILE_ACTION_REMOVED:
                event.kind = FileEvent::Kind::deleted;
                break;
            case FILE_ACTION_MODIFIED:
                event.kind = FileEvent::Kind::modified;
                event.isFolder = isFolder(record.path);
                break;
            case FILE_ACTION_RENAMED_OLD_NAME:
                event.kind = FileEvent::Kind::moved;
                if (i + 1 < records.size() && records[i + 1].action == FILE_ACTION_RENAMED_NEW_NAME) {
                    event.destination = records[++i].path;
                    event.isFolder = isFolder(*event.destination);
                }
                break;
            case FILE_ACTION_RENAMED_NEW_NAME:
                event.kind = FileEvent::Kind::created;
                event.isFolder = isFolder(record.path);
                break;
            default:
                continue;
            }
            if (!report(std::move(event))) {
                return;
            }
        }
        if (!requested) {
            _end(sink);
        }
    }

    std::vector<Record> _records(DWORD bytes) const {
        std::vector<Record> records;
        const auto* base = reinterpret_cast<const char*>(buffer_.data());
        for (DWORD offset = 0; offset < bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
            const QString name = QString::fromWCharArray(
                info->FileName, static_cast<qsizetype>(info->FileNameLength / sizeof(WCHAR)));
            records.push_back({info->Action, windowsPathRules().join(root_, name)});
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
        return records;
    }

    void _end(const WatchSink& sink) {
        ended_ = true;
        notifier_->setEnabled(false);
        if (sink.onEnded) {
            sink.onEnded();
        }
    }

    QString root_;
    WatchSink sink_;
    std::vector<DWORD> buffer_;
    HANDLE folder_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    bool ended_ = false;
    LaterPtr<QWinEventNotifier> notifier_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

bool nativeWatchSupported() {
    return true;
}

std::unique_ptr<WatchSubscription> startNativeWatch(const QString& root, WatchSink sink) {
    return std::make_unique<DirectoryChanges>(root, std::move(sink));
}

} // namespace quillbox
