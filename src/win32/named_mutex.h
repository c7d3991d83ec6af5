#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

// Windows named mutexes in the "Local\" namespace of the signed-in user's session, so that one
// user's programs meet on a name and other sessions never do. An abandoned mutex (its owner ended
// without releasing it) counts as owned by whoever gets it next.
namespace quillbox::win32 {

class Mutex {
public:
    // Opens or creates "Local\<name>" (not inheritable) and waits at most `wait` to own it. Never
    // fails: a mutex that cannot be made or owned in time gives an object that does not own it.
    static Mutex acquire(std::wstring_view name, std::chrono::milliseconds wait);

    // Owns "Local\<name>" without waiting: absent when another process owns it now. An error when
    // the mutex cannot be made at all.
    static std::optional<Mutex> tryHold(std::wstring_view name, std::error_code& error);

    // Takes back a handle that detach() gave out, as owned.
    static Mutex adopt(void* handle);

    Mutex(Mutex&& other) noexcept;
    Mutex& operator=(Mutex&& other) noexcept;
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool owned() const noexcept { return owned_; }

    // Hands the handle over (for keeping it in a non-Windows type); the object is empty after.
    void* detach() noexcept;

private:
    Mutex(void* handle, bool owned) : handle_(handle), owned_(owned) {}
    void reset() noexcept;

    void* handle_ = nullptr;
    bool owned_ = false;
};

// Whether "Local\<name>" exists right now: opened with SYNCHRONIZE access and closed at once, so
// the look never keeps it alive. Any failure to open counts as absent.
bool mutexExists(std::wstring_view name);

} // namespace quillbox::win32
