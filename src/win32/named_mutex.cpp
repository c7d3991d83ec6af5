/*
 * A named mutex is held for the lifetime of an object: creating or opening the name yields a
 * handle, a wait decides whether the object owns it, and reset releases and closes it. After a
 * failed wait, acquire keeps the handle while tryHold closes it. Windows ties ownership to a
 * thread, so an owning object must be reset or destroyed on the thread whose wait succeeded.
 */
#include "win32/named_mutex.h"

#include "win32/error.h"
#include "win32/system_functions.h"

#include <string>
#include <utility>

namespace quillbox::win32 {

namespace {

std::wstring localName(std::wstring_view name) {
    return L"Local\\" + std::wstring(name);
}

bool ownedBy(DWORD waitResult) {
    return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED;
}

} // namespace

Mutex Mutex::acquire(std::wstring_view name, std::chrono::milliseconds wait) {
    const Kernel32& k = kernel32();
    if (!k.createMutexW || !k.waitForSingleObject) {
        return Mutex(nullptr, false);
    }
    const std::wstring wide = localName(name);
    // FALSE claims no ownership at creation, so the wait alone decides it, whether the mutex is
    // new or already existed.
    const HANDLE handle = k.createMutexW(nullptr, FALSE, wide.c_str());
    if (!handle) {
        return Mutex(nullptr, false);
    }
    return Mutex(handle, ownedBy(k.waitForSingleObject(handle, static_cast<DWORD>(wait.count()))));
}

std::optional<Mutex> Mutex::tryHold(std::wstring_view name, std::error_code& error) {
    error.clear();
    const Kernel32& k = kernel32();
    if (!k.createMutexW || !k.waitForSingleObject || !k.closeHandle) {
        error = systemError(ERROR_PROC_NOT_FOUND);
        return std::nullopt;
    }
    const std::wstring wide = localName(name);
    // Not inheritable (no security attributes), so started programs never keep it alive.
    const HANDLE handle = k.createMutexW(nullptr, FALSE, wide.c_str());
    if (!handle) {
        error = lastError();
        return std::nullopt;
    }
    // Opened an existing mutex or made a new one: owned only when nobody else owns it now.
    if (ownedBy(k.waitForSingleObject(handle, 0))) {
        return Mutex(handle, true);
    }
    k.closeHandle(handle);
    // The error stays clear here, which tells a mutex that was not obtained from one that could
    // not be made.
    return std::nullopt;
}

// No wait happens here, so the handle must come from an object that owned the mutex; null gives an
// empty object.
Mutex Mutex::adopt(void* handle) {
    return Mutex(handle, handle != nullptr);
}

Mutex::Mutex(Mutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

Mutex& Mutex::operator=(Mutex&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

Mutex::~Mutex() {
    reset();
}

void* Mutex::detach() noexcept {
    owned_ = false;
    return std::exchange(handle_, nullptr);
}

// Release comes before close because closing a handle does not give up ownership. Clearing both
// fields makes a second call harmless.
void Mutex::reset() noexcept {
    const Kernel32& k = kernel32();
    if (owned_ && k.releaseMutex) {
        k.releaseMutex(handle_);
    }
    if (handle_ && k.closeHandle) {
        k.closeHandle(handle_);
    }
    handle_ = nullptr;
    owned_ = false;
}

bool mutexExists(std::wstring_view name) {
    const Kernel32& k = kernel32();
    if (!k.openMutexW) {
        return false;
    }
    const std::wstring wide = localName(name);
    const HANDLE handle = k.openMutexW(SYNCHRONIZE, FALSE, wide.c_str());
    if (!handle) {
        return false;
    }
    if (k.closeHandle) {
        k.closeHandle(handle);
    }
    return true;
}

} // namespace quillbox::win32
