// Named mutexes on Windows: CreateMutexW / WaitForSingleObject in the "Local\" namespace of the
// signed-in user. An abandoned mutex (its owner ended without releasing it) counts as owned.
#include "core/errors.h"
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

void HeldMutex::release() noexcept {
    if (handle_ == none) {
        return;
    }
    const auto& k = win32::kernel32();
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    if (k.releaseMutex) {
        k.releaseMutex(handle);
    }
    if (k.closeHandle) {
        k.closeHandle(handle);
    }
    handle_ = none;
}

std::optional<HeldMutex> NamedMutex::tryHold(const QString& name) {
    const auto& k = win32::kernel32();
    if (!k.createMutexW || !k.waitForSingleObject || !k.closeHandle) {
        throw FileSystemError(QStringLiteral("Could not take the lock"), name,
                              QStringLiteral("The mutex functions are not available"));
    }
    const std::wstring wide = localName(name);
    // Not inheritable (no security attributes), so started programs never keep it alive.
    const HANDLE handle = k.createMutexW(nullptr, FALSE, wide.c_str());
    if (!handle) {
        throw FileSystemError(QStringLiteral("Could not take the lock"), name,
                              QStringLiteral("CreateMutexW failed"));
    }
    // Opened an existing mutex or made a new one: owned only when nobody else owns it now. An
    // abandoned one (its owner ended without releasing it) is ours as well.
    const DWORD result = k.waitForSingleObject(handle, 0);
    if (result == waitObject0 || result == waitAbandoned) {
        return HeldMutex(reinterpret_cast<std::intptr_t>(handle));
    }
    k.closeHandle(handle);
    return std::nullopt;
}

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
