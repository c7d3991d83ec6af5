/*
 * Gathers the system's requests to end the program from two sources, a console control handler and
 * the message loop of a hidden window, into one list behind a mutex. record() adds a name and sets
 * the pending event; take() empties the list and resets that event under the same mutex. For
 * close, logoff, shutdown and a session that really ends, the reporting thread then blocks until
 * finished() sets the done event or the wait runs out.
 */
#include "win32/termination_requests.h"

#include <windows.h>

#include <mutex>
#include <thread>

namespace quillbox::win32 {

namespace {

constexpr wchar_t windowClass[] = L"QuillboxSessionEnd";

// Shared by the console handler (a thread Windows makes), the window's thread and the program's
// loop. It lives as long as the process, so a handler still running while the object goes never
// touches freed memory.
struct State {
    std::mutex lock;
    std::vector<std::string> requests;
    HANDLE pending = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Manual reset: once finished() has set it, later handlers pass straight through until a new
    // constructor resets it.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE windowReady = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    std::thread thread;
};

State& state() {
    static State* const shared = new State();
    return *shared;
}

// The event is set after the lock is released, so a take() in between can leave it set with an
// empty list; the loop must accept an empty result.
void record(const char* name) {
    State& s = state();
    {
        const std::lock_guard<std::mutex> guard(s.lock);
        s.requests.emplace_back(name);
    }
    ::SetEvent(s.pending);
}

void awaitFinish() {
    ::WaitForSingleObject(state().done, static_cast<DWORD>(TerminationRequests::finishWait.count()));
}

BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
        record("CTRL_C_EVENT");
        // Returning TRUE keeps the default handler from ending the process, so Ctrl+C and
        // Ctrl+Break need no wait.
        return TRUE;
    case CTRL_BREAK_EVENT:
        record("CTRL_BREAK_EVENT");
        return TRUE;
    case CTRL_CLOSE_EVENT:
        record("CTRL_CLOSE_EVENT");
        break;
    case CTRL_LOGOFF_EVENT:
        record("CTRL_LOGOFF_EVENT");
        break;
    case CTRL_SHUTDOWN_EVENT:
        record("CTRL_SHUTDOWN_EVENT");
        break;
    default:
        return FALSE;
    }
    awaitFinish();
    return TRUE;
}

LRESULT CALLBACK onWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE; // the session may end; the request comes with WM_ENDSESSION
    case WM_ENDSESSION:
        // A zero wParam means the session is not ending after all, so nothing is recorded.
        if (wParam) {
            record("WM_ENDSESSION");
            awaitFinish();
        }
        return 0;
    // A window can be destroyed only by the thread that made it, so the destructor posts this
    // message instead. WM_DESTROY then posts the quit message that ends the loop in runWindow().
    case WM_CLOSE:
        ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

void runWindow() {
    State& s = state();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW description{};
    description.lpfnWndProc = onWindowMessage;
    description.hInstance = instance;
    description.lpszClassName = windowClass;
    ::RegisterClassW(&description);
    // A top-level window, never shown: message-only windows do not hear the session's end.
    s.window = ::CreateWindowExW(0, windowClass, L"Quillbox", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                 instance, nullptr);
    ::SetEvent(s.windowReady);
    // The ready event is set before this check, so the constructor stops waiting even when no
    // window could be made.
    if (!s.window) {
        return;
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

} // namespace

TerminationRequests::TerminationRequests() {
    State& s = state();
    ::ResetEvent(s.done);
    ::ResetEvent(s.windowReady);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    s.thread = std::thread(runWindow);
    ::WaitForSingleObject(s.windowReady, INFINITE);
}

TerminationRequests::~TerminationRequests() {
    State& s = state();
    // Must come before the join: a window thread blocked in awaitFinish() cannot handle WM_CLOSE.
    finished();
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (s.window) {
        ::PostMessageW(s.window, WM_CLOSE, 0, 0);
    }
    if (s.thread.joinable()) {
        s.thread.join();
    }
    s.window = nullptr;
    ::UnregisterClassW(windowClass, ::GetModuleHandleW(nullptr));
    const std::lock_guard<std::mutex> guard(s.lock);
    s.requests.clear();
    ::ResetEvent(s.pending);
}

void* TerminationRequests::event() const noexcept {
    return state().pending;
}

std::vector<std::string> TerminationRequests::take() {
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.lock);
    std::vector<std::string> taken;
    taken.swap(s.requests);
    ::ResetEvent(s.pending);
    return taken;
}

void TerminationRequests::finished() {
    ::SetEvent(state().done);
}

void* TerminationRequests::window() const noexcept {
    return state().window;
}

} // namespace quillbox::win32
