/*
 * Tests replacing a file by way of a temporary one on a real file system, including readers that
 * hold the target open, and flushing a descriptor. replaceFile() gives back a failure with its
 * step and error, or nothing on success, so EXPECT_FALSE means that it worked. The optional
 * callback is asked after a failed attempt whether to try again, and the tests use it to limit the
 * attempts or to free the file in between. Where Wine behaves differently from Windows, a test
 * skips itself.
 */
#include "win32/atomic_replace.h"

#include "support/win32_testing.h"

#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <string_view>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

// The view has the text's own length, so no terminating null is written to the file. It does not
// own the bytes, which is enough for the string literals used here.
std::span<const std::byte> bytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// A reader that has the file open, sharing it with writers and (unless told not to) with deletion.
HANDLE openReader(const std::filesystem::path& path, bool shareDelete) {
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0), nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Goes back to the start first, so the result does not depend on the handle's position. It reads
// at most 256 bytes, which is ample for these short texts.
std::string readAll(HANDLE file) {
    char buffer[256];
    DWORD read = 0;
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ::ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    return std::string(buffer, read);
}

class FileReplacement : public ::testing::Test {
protected:
    // Declared before the two paths because they are built from it, and members are initialised in
    // order of declaration.
    TempFolder folder;
    const std::filesystem::path target = folder / "status.json";
    // In the target's own folder, and so on the same volume, where a rename does not have to copy
    // the content.
    const std::filesystem::path temporary = folder / "status.json.tmp";
};

TEST_F(FileReplacement, MakesOrReplacesTheFileWhole) {
    EXPECT_FALSE(replaceFile(target, temporary, bytes("first")));
    EXPECT_EQ(readFile(target), "first");
    EXPECT_FALSE(replaceFile(target, temporary, bytes("second, longer")));
    EXPECT_EQ(readFile(target), "second, longer");
    EXPECT_FALSE(replaceFile(target, temporary, bytes("")));
    EXPECT_EQ(readFile(target), "");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(FileReplacement, AReaderSharingDeletionKeepsReadingTheOldContent) {
    writeFile(target, "old");
    const HANDLE reader = openReader(target, true);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The callback allows a retry after attempts 1 and 2 and gives up at 3, so a lasting refusal
    // ends the call instead of hanging the test.
    const auto failure =
        replaceFile(target, temporary, bytes("new"), [](int attempt) { return attempt < 3; });
    if (failure && runningUnderWine()) {
        ::CloseHandle(reader);
        GTEST_SKIP() << "Wine refuses to replace a file that is open, even when deletion is shared ("
                     << failure->error.message() << ")";
    }
    EXPECT_FALSE(failure);
    // The open handle still belongs to the replaced file, while opening the path again finds the
    // new one.
    EXPECT_EQ(readAll(reader), "old");
    EXPECT_EQ(readFile(target), "new");
    ::CloseHandle(reader);
}

TEST_F(FileReplacement, AReaderThatDoesNotShareDeletionIsWaitedFor) {
    writeFile(target, "old");
    HANDLE reader = openReader(target, false);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    int retries = 0;
    // The open reader makes the first attempt fail. The callback closes it and asks for another,
    // which succeeds, so the last attempt number it saw is 1.
    const auto failure = replaceFile(target, temporary, bytes("new"), [&](int attempt) {
        retries = attempt;
        ::CloseHandle(reader); // the reader is done
        reader = INVALID_HANDLE_VALUE;
        return true;
    });
    // A handle that is still open shows that the callback never ran: the first attempt was not
    // refused, and there is no waiting to test.
    if (reader != INVALID_HANDLE_VALUE) {
        ::CloseHandle(reader);
        GTEST_SKIP() << "the file system let the file be replaced under a reader that does not share "
                        "deletion (Wine does)";
    }
    EXPECT_FALSE(failure);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(readFile(target), "new");
}

TEST_F(FileReplacement, FailuresLeaveTheTargetAndNoTemporaryFile) {
    writeFile(target, "old");
    // The temporary file's folder is missing.
    const auto noFolder = replaceFile(target, folder / "missing" / "x.tmp", bytes("new"));
    ASSERT_TRUE(noFolder);
    EXPECT_EQ(noFolder->step, ReplaceStep::create);
    EXPECT_EQ(noFolder->error, std::errc::no_such_file_or_directory);

    // The target is a folder that holds something: it cannot be replaced by a file.
    const std::filesystem::path busy = folder / "busy";
    std::filesystem::create_directories(busy / "inside");
    // Returning false gives up after the first failure, since waiting would not empty the folder.
    const auto refused = replaceFile(busy, temporary, bytes("new"), [](int) { return false; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->step, ReplaceStep::replace);
    EXPECT_TRUE(std::filesystem::is_directory(busy / "inside"));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    // Checked last, so it covers both failed calls above.
    EXPECT_EQ(readFile(target), "old");
}

TEST(FlushDescriptor, FlushesAnOpenDescriptorOnly) {
    const TempFolder folder;
    const int descriptor = ::_wopen((folder / "f").c_str(), _O_CREAT | _O_WRONLY | _O_BINARY, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::_write(descriptor, "abc", 3), 3);
    EXPECT_TRUE(flushDescriptor(descriptor));
    ::_close(descriptor);
    // -1 is what a failed open returns, so the flush has to report failure for it.
    EXPECT_FALSE(flushDescriptor(-1));
}

} // namespace
