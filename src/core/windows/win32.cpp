// Named mutexes on Windows: CreateMutexW / WaitForSingleObject in the "Local\" namespace of the
// signed-in user. An abandoned mutex (its owner ended without releasing it) counts as owned.
#include "core/named_mutex.h"
#include "core/windows/kernel32.h"

#include <string>

namespace quillbox {

namespace {

constexpr DWORD waitObject0 = 0;
constexpr DWORD waitAbandoned = 0x80;
constexpr DWORD synchronizeAccess = 0x00100000;

std::wstring localName(const QString& name) {
    return (QStringLiteral("Local\\") + name).toStdWString();
}

// The handle of one guard call, released (when owned) and closed on every way out.
class MutexHandle {
public:
    explicit MutexHandle(const QString& name) {
        const auto& k = win32::kernel32();
        if (k.createMutexW) {
            const std::wstring wide = localName(name);
            handle_ = k.createMutexW(nullptr, FALSE, wide.c_str());
        }
    }
    ~MutexHandle() {
        const auto& k = win32::kernel32();
        if (owned_ && k.releaseMutex) {
            k.releaseMutex(handle_);
        }
        if (handle_ && k.closeHandle) {
            k.closeHandle(handle_);
        }
    }
    MutexHandle(const MutexHandle&) = delete;
    MutexHandle& operator=(const MutexHandle&) = delete;

    void acquire(std::chrono::milliseconds wait) {
        const auto& k = win32::kernel32();
        if (!handle_ || !k.waitForSingleObject) {
            return;
        }
        const DWORD result = k.waitForSingleObject(handle_, static_cast<DWORD>(wait.count()));
        owned_ = result == waitObject0 || result == waitAbandoned;
    }

private:
    HANDLE handle_ = nullptr;
    bool owned_ = false;
};

} // namespace

void NamedMutex::guard(const QString& name, const std::function<void()>& action) {
    MutexHandle mutex(name);
    mutex.acquire(maxWait);
    action();
}

bool NamedMutex::exists() {
    const auto& k = win32::kernel32();
    if (!k.openMutexW) {
        return false;
    }
    const std::wstring wide = localName(QString::fromLatin1(mutex_names::agentService));
    const HANDLE handle = k.openMutexW(synchronizeAccess, FALSE, wide.c_str());
    if (!handle) {
        return false;
    }
    if (k.closeHandle) {
        k.closeHandle(handle);
    }
    return true;
}

} // namespace quillbox
