#include "win32/shell_delete.h"

#include "support/win32_testing.h"
#include "win32/file_system.h"
#include "win32/recycle_records.h"

#include <gtest/gtest.h>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

// Wine moves what the shell deletes to the desktop's trash, not to a "$Recycle.Bin" folder, so
// what comes back from the Recycle Bin is shown with a bin folder made by hand below.
TEST(ShellDelete, TakesTheItemAwayAndRefusesWhatIsMissing) {
    const TempFolder folder;
    writeFile(folder / "gone.txt", "x");
    std::filesystem::create_directories(folder / "folder" / "inside");
    EXPECT_EQ(shellDelete((folder / "gone.txt").wstring()), 0);
    EXPECT_EQ(shellDelete((folder / "folder").wstring()), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "folder"));
    EXPECT_NE(shellDelete((folder / "never-there.txt").wstring()), 0);
}

TEST(RecycleBinFolder, TheNewestRecordLeadsBackToTheItem) {
    const TempFolder drive;
    const std::filesystem::path bin = drive / "$Recycle.Bin" / "S-1-5-21-1001";
    std::filesystem::create_directories(bin);
    const std::u16string original = (drive / "Docs" / "report.txt").u16string();

    // A version 2 record as the shell writes it.
    std::string record(8, '\0');
    record[0] = 2;
    record += std::string(8, '\0');                               // the size, not read
    record += std::string("\x00\x80\x3e\xd5\xde\xb1\x9d\x01", 8); // 1970-01-01 in 100 ns since 1601
    const std::uint32_t units = static_cast<std::uint32_t>(original.size() + 1);
    record += std::string(reinterpret_cast<const char*>(&units), 4);
    record += std::string(reinterpret_cast<const char*>(original.c_str()), units * 2);
    writeFile(bin / "$I1A2B3C.txt", record);
    writeFile(bin / "$R1A2B3C.txt", "the report");

    const auto folders = recycleBinFolders(drive.path());
    ASSERT_EQ(folders.size(), 1u);
    const auto entries = readRecycleFolder(folders.front());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.front().record.originalPath == original);
    EXPECT_EQ(entries.front().record.deletedAtUs, 0);

    // Put back where it was, and the record deleted: the bin no longer shows it.
    std::filesystem::create_directories(drive / "Docs");
    ASSERT_FALSE(
        moveNoReplace(entries.front().dataPath.wstring(), std::wstring(original.begin(), original.end())));
    ASSERT_FALSE(removeFile(entries.front().recordPath.wstring()));
    EXPECT_EQ(readFile(drive / "Docs" / "report.txt"), "the report");
    EXPECT_TRUE(readRecycleFolder(folders.front()).empty());
}

} // namespace
