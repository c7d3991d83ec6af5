/*
 * Supplies the test helpers and the program's entry point, which lets one executable act both as
 * the test runner and as its own child process. `Child` starts the same executable again with a
 * role name and an argument; `main` sees that command line, looks the role up in the map that
 * static `ChildRole` objects filled before it began, and returns the role's exit code. Parent and
 * child meet through named events, which either side may create first.
 */
#include "support/win32_testing.h"

#include <windows.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace quillbox::win32::testing {

bool runningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not. The module handle is
    // only looked up, not counted, so it needs no release.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TempFolder::TempFolder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("quillbox-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
    // Process ids are reused, so a run that was killed may have left a folder of the same name;
    // its files must not leak into this test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The overload with an error code does not throw, and an exception leaving a destructor would
    // end the program.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    // Binary mode keeps "\n" from becoming "\r\n", so the bytes on disk are those passed in.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    content << file.rdbuf();
    return content.str();
}

ChildRole::ChildRole(const char* name, Body body) {
    all()[name] = std::move(body);
}

std::map<std::string, ChildRole::Body>& ChildRole::all() {
    // Built on first use, so a static ChildRole in another source file can register whatever the
    // order of static initialisation.
    static std::map<std::string, Body> roles;
    return roles;
}

Child::Child(const std::string& role, const std::wstring& argument, bool ownProcessGroup) {
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    // Yields four arguments, the count `main` requires. The argument is wrapped in quotes without
    // escaping, so it may contain spaces but no quotes.
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --role " +
                               std::wstring(role.begin(), role.end()) + L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, hence the mutable buffer. On failure
    // `process_` stays null and `started()` is false.
    if (::CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE,
                         ownProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, nullptr, &startup, &info)) {
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
        id_ = info.dwProcessId;
    }
}

Child::~Child() {
    kill();
}

void Child::kill() {
    if (process_) {
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(process_);
        // Clearing the handle makes a second call harmless, such as the destructor's after an
        // explicit kill.
        process_ = nullptr;
    }
}

int Child::wait(unsigned long milliseconds) {
    if (!process_ || ::WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) {
        // After a timeout the handle is kept, so the child can be waited for again or killed. Once
        // an exit code has been returned, a further wait gives -1.
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return static_cast<int>(code);
}

bool waitForSignal(const std::wstring& name, unsigned long milliseconds) {
    const std::wstring full = L"Local\\" + name;
    // Creates the event or opens the existing one. It is manual-reset, so a signal set before this
    // wait begins is still seen.
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, full.c_str());
    const bool signalled = event && ::WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
    if (event) {
        ::CloseHandle(event);
    }
    return signalled;
}

void signal(const std::wstring& name) {
    const std::wstring full = L"Local\\" + name;
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, full.c_str());
    if (event) {
        ::SetEvent(event); // kept open: the waiter may not have opened it yet
    }
}

std::wstring uniqueName(std::wstring_view base) {
    return std::wstring(base) + L"-" + std::to_wstring(::GetCurrentProcessId());
}

} // namespace quillbox::win32::testing

// The test program's start: a role when asked for one, the tests otherwise.
int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--role") {
        const auto& roles = quillbox::win32::testing::ChildRole::all();
        const auto role = roles.find(argv[2]);
        if (role == roles.end()) {
            return 2;
        }
        int count = 0;
        // `argv` is in the narrow code page, so the argument is taken from the wide command line
        // to keep its characters intact.
        wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        const std::wstring argument = wide && count == 4 ? wide[3] : L"";
        ::LocalFree(wide);
        return role->second(argument);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
