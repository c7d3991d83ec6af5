/*
 * Checks the drive queries against the machine the tests run on: free space, the type of a drive
 * root, and the list of removable volumes. The results depend on that machine, so sizes are only
 * compared with each other or zero, and C: is taken to be fixed and Q: unused.
 */
#include "win32/volumes.h"

#include "support/win32_testing.h"

#include <gtest/gtest.h>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

TEST(Volumes, FreeSpaceOfAFolder) {
    const TempFolder folder;
    const auto space = freeSpace(folder.path());
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalBytes, 0);
    EXPECT_GT(space->availableBytes, 0);
    EXPECT_LE(space->availableBytes, space->totalBytes);
    EXPECT_FALSE(freeSpace(folder / "missing" / "deeper"));
}

TEST(Volumes, OnlyAFixedDriveLetterRootIsAFixedDrive) {
    EXPECT_EQ(driveType(L"C:\\"), DriveType::fixed);
    EXPECT_EQ(driveType(L"Q:\\"), DriveType::noRoot);
    // Only a letter, a colon and a backslash will do, in either case. "C:" and "C:\Windows" are
    // refused although their drive is fixed.
    const struct {
        const wchar_t* root;
        bool fixed;
    } cases[] = {
        {L"C:\\", true},  {L"c:\\", true},
        {L"C:", false},   {L"C:\\Windows", false},
        {L"Q:\\", false}, {L"\\\\server\\share\\", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFixedDriveRoot(c.root), c.fixed) << std::string(c.root, c.root + wcslen(c.root));
    }
}

TEST(Volumes, RemovableVolumesHaveASerialAndAName) {
    // Wine shows every drive as fixed, so the list is empty there; on Windows it lists what is
    // plugged in.
    for (const DriveVolume& volume : removableVolumes()) {
        // The lengths are asserted before the characters are indexed. A root has the form "E:\",
        // and a serial is nine characters with the dash fifth, as in "1A2B-3C4D".
        ASSERT_EQ(volume.root.size(), 3u);
        EXPECT_EQ(volume.root.substr(1), u":\\");
        ASSERT_EQ(volume.serial.size(), 9u);
        EXPECT_EQ(volume.serial[4], u'-');
        EXPECT_EQ(driveType(std::wstring(volume.root.begin(), volume.root.end())), DriveType::removable);
    }
}

} // namespace
