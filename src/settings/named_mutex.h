#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace quillbox {

// Names of the locks that the window program and the background program share. Each backend puts
// them in the current user's session namespace ("Local\" on Windows, a private runtime folder on
// Linux), so the programs of one signed-in user meet on them and other users never do.
namespace mutex_names {
inline constexpr auto settings = "QuillboxSettings";         // held by whoever rewrites the settings file
inline constexpr auto volumes = "QuillboxVolumes";           // around changes of the known volumes
inline constexpr auto agentService = "QuillboxAgentService"; // held by the background program while it runs
} // namespace mutex_names

// A named lock that this process holds for as long as the object lives (see NamedMutex::tryHold).
// Moving hands the lock over; destroying the last owner releases it.
class HeldMutex {
public:
    HeldMutex(HeldMutex&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
    HeldMutex& operator=(HeldMutex&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, none);
        }
        return *this;
    }
    ~HeldMutex() { release(); }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    friend class NamedMutex;
    static constexpr std::intptr_t none = -1;
    // The backend's handle: a file descriptor on Linux, a mutex HANDLE on Windows.
    explicit HeldMutex(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;

    std::intptr_t handle_ = none;
};

// Cross-process exclusion between this user's programs.
class NamedMutex {
public:
    // How long guard waits for the lock before it runs the action without it.
    static constexpr std::chrono::milliseconds maxWait{2000};

    // Runs the action while holding the named lock. Waits at most maxWait for it; after that, or
    // when the lock cannot be made at all, the action runs anyway, unprotected. A holder that
    // ended without releasing leaves the lock free. The action's failure propagates after the
    // lock is released.
    static void guard(const QString& name, const std::function<void()>& action);

    // Whether a process holds the background program's lock (mutex_names::agentService) right
    // now. Never fails and never waits; any failure to look counts as "not held".
    static bool exists();

    // Takes the named lock for the caller's lifetime without waiting for it: absent when another
    // process holds it. Raises FileSystemError when the lock cannot be made at all (no private
    // lock folder, a name that is not plain). Children started later never inherit it.
    static std::optional<HeldMutex> tryHold(const QString& name);

    // The folder that holds the locks: $XDG_RUNTIME_DIR/quillbox on Linux, or /tmp/quillbox-<uid>
    // without a runtime folder (whether it exists or not); empty on Windows, whose locks are kernel
    // objects.
    static QString folder();
};

} // namespace quillbox
