#pragma once

// What the Windows layer's tests share: a temporary folder, small file helpers, whether Wine runs
// them, and child processes that run a named role of the test program itself.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quillbox::win32::testing {

// Wine reproduces most of the Win32 API but not all of it; tests that need what it lacks say so
// and skip.
bool runningUnderWine();

// A fresh folder below the user's temporary folder, deleted with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

// Roles a test program can be started in instead of running its tests: "<program> --role <name>
// <argument>". A role registers itself with a static ChildRole and returns the exit code.
class ChildRole {
public:
    using Body = std::function<int(const std::wstring& argument)>;
    ChildRole(const char* name, Body body);
    static std::map<std::string, Body>& all();
};

// A child process of this test program running a role; killed at the end if still running.
class Child {
public:
    // With `ownProcessGroup`, the child leads a console process group of its own (so a console
    // control event can be sent to it alone).
    Child(const std::string& role, const std::wstring& argument, bool ownProcessGroup = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const noexcept { return process_ != nullptr; }
    unsigned long id() const noexcept { return id_; }
    // Ends the child at once, as a crash would, and waits until it is gone.
    void kill();
    // Waits for the child to end by itself; its exit code, or -1 when it did not end in time.
    int wait(unsigned long milliseconds);

private:
    void* process_ = nullptr;
    unsigned long id_ = 0;
};

// Waits for a named event ("Local\<name>") that a child sets; false when it did not come in time.
bool waitForSignal(const std::wstring& name, unsigned long milliseconds);
// Sets the named event ("Local\<name>"), making it when needed; the handle stays open for the
// life of the process so that the waiter sees it.
void signal(const std::wstring& name);

// A name no other test run uses at the same time (the process id in it).
std::wstring uniqueName(std::wstring_view base);

} // namespace quillbox::win32::testing
