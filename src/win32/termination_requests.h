#pragma once

#include <chrono>
#include <string>
#include <vector>

// The ways Windows asks a program to end, turned into one event that the program's loop waits on:
// the console's control events (Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown for
// console programs) and, for programs without a console, the session's end as a hidden top-level
// window hears it (WM_QUERYENDSESSION is allowed; WM_ENDSESSION with the session really ending is
// a request). For closing, logoff and shutdown Windows ends the process as soon as the handler
// returns, so the handler waits (at most `finishWait`) until the program says it has finished.
namespace quillbox::win32 {

class TerminationRequests {
public:
    // How long a close, logoff or shutdown handler holds Windows back; below the 5 s that Windows
    // grants a console handler.
    static constexpr std::chrono::milliseconds finishWait{4500};

    // Installs the handler and starts the window's thread. One instance per process.
    TerminationRequests();
    // Lets a waiting handler go, removes the handler and ends the window's thread.
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    // The manual-reset event (a HANDLE) that is set while requests wait to be taken.
    void* event() const noexcept;

    // The requests since the last call, by the system's names ("CTRL_C_EVENT", "CTRL_BREAK_EVENT",
    // "CTRL_CLOSE_EVENT", "CTRL_LOGOFF_EVENT", "CTRL_SHUTDOWN_EVENT", "WM_ENDSESSION"), oldest
    // first; clears the event.
    std::vector<std::string> take();

    // The program has done what it does before ending: a handler that holds Windows back returns.
    void finished();

    // The hidden window (an HWND) that hears the session's end; null when it could not be made.
    void* window() const noexcept;
};

} // namespace quillbox::win32
