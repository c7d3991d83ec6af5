// Named mutexes on Windows, in the "Local\" namespace of the signed-in user (win32/named_mutex.h).
#include "settings/named_mutex.h"

#include "core/errors.h"
#include "win32/named_mutex.h"

namespace quillbox {

void HeldMutex::release() noexcept {
    if (handle_ != none) {
        const win32::Mutex owned = win32::Mutex::adopt(reinterpret_cast<void*>(handle_));
        handle_ = none; // released and closed as `owned` goes
    }
}

std::optional<HeldMutex> NamedMutex::tryHold(const QString& name) {
    std::error_code error;
    std::optional<win32::Mutex> mutex = win32::Mutex::tryHold(name.toStdWString(), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Could not take the lock"), name,
                              QString::fromStdString(error.message()));
    }
    if (!mutex) {
        return std::nullopt;
    }
    return HeldMutex(reinterpret_cast<std::intptr_t>(mutex->detach()));
}

void NamedMutex::guard(const QString& name, const std::function<void()>& action) {
    // Released (when owned) and closed on every way out, the action's failure included.
    const win32::Mutex mutex = win32::Mutex::acquire(name.toStdWString(), maxWait);
    action();
}

bool NamedMutex::exists() {
    return win32::mutexExists(QString::fromLatin1(mutex_names::agentService).toStdWString());
}

QString NamedMutex::folder() {
    return {};
}

} // namespace quillbox
