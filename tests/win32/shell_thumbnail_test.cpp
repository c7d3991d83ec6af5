#include "win32/shell_thumbnail.h"

#include "support/win32_testing.h"

#include <windows.h>

#include <objbase.h>

#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

// What COM says when asked for the multithreaded apartment now: S_OK when the thread was in none,
// S_FALSE when it already was in that one, RPC_E_CHANGED_MODE when in the other one.
HRESULT apartmentAfter(const std::function<void()>& work, bool startInMultithreaded) {
    HRESULT answer = E_FAIL;
    std::thread thread([&] {
        if (startInMultithreaded) {
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        }
        work();
        answer = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(answer)) {
            ::CoUninitialize();
        }
        if (startInMultithreaded) {
            ::CoUninitialize();
        }
    });
    thread.join();
    return answer;
}

bool wholeBitmap(const BgraBitmap& bitmap) {
    return bitmap.width > 0 && bitmap.height > 0 &&
           bitmap.pixels.size() == static_cast<std::size_t>(bitmap.width) * bitmap.height * 4;
}

TEST(ShellThumbnail, WhatTheShellCannotOpenGivesNothing) {
    // Wine's shell makes an item even of a missing file or an empty path, and its image factory
    // answers a 1×1 stub for any item; Windows gives nothing for these, and for a text file.
    const TempFolder folder;
    writeFile(folder / "notes.txt", "just text");
    for (const std::wstring& path : {std::wstring(), (folder / "missing.jpg").wstring(),
                                     std::wstring(L"::{not a path"), (folder / "notes.txt").wstring()}) {
        const auto bitmap = shellThumbnail(path, 256);
        if (runningUnderWine() && bitmap) {
            EXPECT_TRUE(wholeBitmap(*bitmap));
        } else {
            EXPECT_FALSE(bitmap);
        }
    }
}

TEST(ShellThumbnail, LeavesTheThreadsApartmentAsItFoundIt) {
    const TempFolder folder;
    writeFile(folder / "notes.txt", "just text");
    const auto attempt = [&] {
        shellThumbnail((folder / "notes.txt").wstring(), 64);
        shellThumbnail((folder / "missing.txt").wstring(), 64);
    };
    // A fresh thread is left in no apartment: every initialisation was balanced.
    EXPECT_EQ(apartmentAfter(attempt, false), S_OK);
    // A thread already in the multithreaded apartment stays in it: the changed-mode answer was
    // not balanced by an uninitialisation of the caller's own.
    EXPECT_EQ(apartmentAfter(attempt, true), S_FALSE);
}

} // namespace
