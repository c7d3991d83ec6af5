#include "win32/termination_requests.h"

#include "support/win32_testing.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <thread>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

using Names = std::vector<std::string>;

bool requested(const TerminationRequests& requests) {
    return ::WaitForSingleObject(requests.event(), 20000) == WAIT_OBJECT_0;
}

TEST(TerminationRequests, TheSessionsEndIsARequestItsQueryIsNot) {
    TerminationRequests requests;
    const auto window = static_cast<HWND>(requests.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0); // cancelled
    EXPECT_EQ(::WaitForSingleObject(requests.event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(requests.take().empty());

    // The session ends: the window's answer waits until the program has finished.
    std::thread session([window] { ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); });
    ASSERT_TRUE(requested(requests));
    EXPECT_EQ(requests.take(), Names{"WM_ENDSESSION"});
    EXPECT_EQ(::WaitForSingleObject(requests.event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    requests.finished();
    session.join();
}

// Waits for a console control event; the exit code says which came (0: Ctrl+Break).
const ChildRole awaitBreak("await-break", [](const std::wstring& name) {
    TerminationRequests requests;
    signal(name + L"-ready");
    if (::WaitForSingleObject(requests.event(), 60000) != WAIT_OBJECT_0) {
        return 4;
    }
    return requests.take() == Names{"CTRL_BREAK_EVENT"} ? 0 : 5;
});

TEST(TerminationRequests, ConsoleBreakIsARequest) {
    // Sent to a child in a process group of its own, never to this program's console group (the
    // test runner would get it too).
    const std::wstring name = uniqueName(L"QuillboxTestBreak");
    Child child("await-break", name, true);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(waitForSignal(name + L"-ready", 30000));
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.id())) {
        GTEST_SKIP() << "no console to send a control event through";
    }
    EXPECT_EQ(child.wait(60000), 0);
}

TEST(TerminationRequests, ATopLevelWindowOfItsOwnHearsTheSession) {
    TerminationRequests requests;
    const auto window = static_cast<HWND>(requests.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(::GetParent(window), nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_NE(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
}

} // namespace
