/*
 * Opens items by relative path from a held folder and checks which ones are handed out, which are
 * refused and with what error. The fixture builds a small tree in which the shared folder and a
 * folder named "outside" are siblings, so one ".." or one link is enough to leave the share. Tests
 * of refusals go through `failure`, which hands back the error for comparison. The link tests need
 * a tree or a right that may be absent, and skip without it. The last test checks the path
 * comparison by itself, on plain strings.
 */
#include "win32/rooted_handles.h"

#include "support/win32_testing.h"
#include "win32/file_system.h"

#include <windows.h>

#include <cstdlib>
#include <gtest/gtest.h>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

class RootedHandles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "docs" / "deeper");
        std::filesystem::create_directories(folder / "outside");
        writeFile(root / "docs" / "a.txt", "inside");
        writeFile(folder / "outside" / "secret.txt", "outside");
        std::error_code error;
        // The tree must exist before this line, since the root is opened here and not on first
        // use. A failed assertion in SetUp keeps the test body from running, so the tests may use
        // `held` without checking it.
        held = HeldFolder::open(root, error);
        ASSERT_TRUE(held) << error.message();
    }

    // Expects the open to fail and returns the error it left. An open that succeeds is recorded as
    // a test failure but does not stop the test, so a loop over several names still reports the
    // rest.
    std::error_code failure(std::wstring_view relative, Access access = Access::query,
                            Expect expect = Expect::any) {
        std::error_code error;
        EXPECT_FALSE(held->openBeneath(relative, access, expect, error))
            << std::string(relative.begin(), relative.end());
        return error;
    }

    TempFolder folder;
    // Member order matters: `root` is computed from `folder`, so it must come after it. Members
    // are destroyed in reverse, so `held` goes before the destructor of `folder` deletes the tree.
    const std::filesystem::path root = folder / "share";
    std::optional<HeldFolder> held;
};

TEST_F(RootedHandles, OpensWhatLiesBeneathByItsFinalPath) {
    std::error_code error;
    const auto file = held->openBeneath(L"docs\\a.txt", Access::read, Expect::file, error);
    ASSERT_TRUE(file) << error.message();
    EXPECT_FALSE(file->isFolder());
    EXPECT_TRUE(isBeneath(file->finalPath(), held->finalPath()));
    // Only the tail is compared, because the front depends on where the temporary folder lies.
    EXPECT_TRUE(file->finalPath().ends_with(L"\\share\\docs\\a.txt"));
    char content[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(::ReadFile(file->handle(), content, sizeof content, &read, nullptr));
    // ReadFile adds no terminator, so the string is built from the count: "inside" gives 6 of the
    // 16 bytes.
    EXPECT_EQ(std::string(content, read), "inside");

    // Forward slashes, a doubled separator and a trailing one are all accepted and lead to the
    // same folder as "docs\deeper".
    const auto sub = held->openBeneath(L"docs//deeper/", Access::read, Expect::folder, error);
    ASSERT_TRUE(sub) << error.message();
    EXPECT_TRUE(sub->isFolder());
    // An empty relative path means the held folder itself, so its final path must equal that of
    // `held`.
    const auto itself = held->openBeneath(L"", Access::query, Expect::folder, error);
    ASSERT_TRUE(itself) << error.message();
    EXPECT_EQ(itself->finalPath(), held->finalPath());
}

TEST_F(RootedHandles, RefusesNamesThatLeaveOrCannotBeUsed) {
    // The first five are refused for how they are written, not for where they lead: ".\docs" would
    // stay inside the share and is still an invalid name. The last is well formed, but "a.txt" is
    // a file and cannot have "more" beneath it.
    const struct {
        const wchar_t* relative;
        std::error_code error;
    } cases[] = {
        {L"..\\outside\\secret.txt", RootedError::invalidName},
        {L"docs\\..\\..\\outside", RootedError::invalidName},
        {L".\\docs", RootedError::invalidName},
        {L"docs\\a.txt:stream", RootedError::invalidName},
        {L"docs\\*", RootedError::invalidName},
        {L"docs\\a.txt\\more", RootedError::notAFolder},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.relative), c.error) << std::string(c.relative, c.relative + wcslen(c.relative));
    }
    // Comparing with std::errc goes through the portable error condition, so the system's own code
    // for a missing file matches without being named here.
    EXPECT_EQ(failure(L"docs\\missing.txt"), std::errc::no_such_file_or_directory);
}

TEST_F(RootedHandles, OnlyRegularFilesAreOpenedForContent) {
    EXPECT_EQ(failure(L"docs", Access::read, Expect::file), std::error_code(RootedError::notAFile));
    EXPECT_EQ(failure(L"docs\\a.txt", Access::read, Expect::folder),
              std::error_code(RootedError::notAFolder));
}

TEST_F(RootedHandles, TheFoldersOnTheWayAreLetGoOnceTheItemIsOpen) {
    std::error_code error;
    const auto file = held->openBeneath(L"docs\\a.txt", Access::query, Expect::file, error);
    ASSERT_TRUE(file);
    // Only the item itself stays open: its owner may rename the folders it lies in, and the
    // shared folder itself.
    std::filesystem::rename(root / "docs", root / "moved");
    // "docs" has to be renamed first, while `root` still names an existing folder. These overloads
    // throw when a rename is refused, which fails the test. The new name stays within `folder`, so
    // the cleanup still finds it.
    std::filesystem::rename(root, folder / "renamed-share");
    EXPECT_TRUE(std::filesystem::exists(folder / "renamed-share" / "moved" / "a.txt"));
}

// A link that a Linux process made leads outside (Wine follows it like a plain folder, so only
// the final path shows where it goes). Made by the build (see tests/win32/CMakeLists.txt).
TEST(RootedHandlesLinkTree, APathThatResolvesOutsideIsRefused) {
    const char* tree = std::getenv("QUILLBOX_LINK_TREE");
    if (!tree || !*tree) {
        GTEST_SKIP() << "no link tree made by the build (only the Wine build makes one)";
    }
    std::error_code error;
    const auto held = HeldFolder::open(std::filesystem::path(tree) / "root", error);
    ASSERT_TRUE(held) << error.message();
    // Covers the link itself, an item reached through it, and a link met one folder further down.
    // Checking just the first part of the path would miss the third.
    for (const wchar_t* relative : {L"outside", L"outside\\secret.txt", L"inside\\outside\\secret.txt"}) {
        EXPECT_FALSE(held->openBeneath(relative, Access::read, Expect::any, error));
        EXPECT_EQ(error, std::error_code(RootedError::escapes));
    }
    const auto inner = held->openBeneath(L"inside\\file.txt", Access::read, Expect::file, error);
    ASSERT_TRUE(inner) << error.message();
    EXPECT_TRUE(isBeneath(inner->finalPath(), held->finalPath()));
}

TEST_F(RootedHandles, WindowsLinksAreFollowedOnlyWhileTheyStayBeneath) {
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine's CreateSymbolicLinkW does nothing, so no link can be made";
    }
    const auto link = [](const std::filesystem::path& target, const std::filesystem::path& at) {
        return createSymbolicLink(target.wstring(), at.wstring(), true);
    };
    // The helper returns an error code, which is true on failure. This first link also tests
    // whether links can be made at all; once it succeeds, the second one must too.
    if (link(root / "docs", root / "docs-link")) {
        GTEST_SKIP() << "links cannot be made without Developer Mode or the right to make them";
    }
    ASSERT_FALSE(link(folder / "outside", root / "escape"));
    std::error_code error;
    const auto inside = held->openBeneath(L"docs-link\\a.txt", Access::read, Expect::file, error);
    ASSERT_TRUE(inside) << error.message();
    // The final path names "docs", not "docs-link": the result describes the link's target, and
    // that is what has to lie beneath the share.
    EXPECT_TRUE(inside->finalPath().ends_with(L"\\share\\docs\\a.txt"));
    EXPECT_EQ(failure(L"escape\\secret.txt"), std::error_code(RootedError::escapes));
    EXPECT_EQ(failure(L"escape"), std::error_code(RootedError::escapes));
}

TEST(IsBeneath, ComparesWholeNamesWithoutCase) {
    // A match must end at a separator: "C:\Shared\a" begins with the letters of "C:\Share", but
    // the next character is "d", so it is not beneath. A folder counts as beneath itself, with or
    // without a trailing backslash, and an empty folder name contains nothing.
    const struct {
        const wchar_t* path;
        const wchar_t* folder;
        bool beneath;
    } cases[] = {
        {L"\\\\?\\C:\\Share\\a", L"\\\\?\\C:\\Share", true},
        {L"\\\\?\\c:\\SHARE\\a", L"\\\\?\\C:\\share", true},
        {L"\\\\?\\C:\\Share", L"\\\\?\\C:\\Share\\", true},
        {L"\\\\?\\C:\\Shared\\a", L"\\\\?\\C:\\Share", false},
        {L"\\\\?\\C:\\Sha", L"\\\\?\\C:\\Share", false},
        {L"\\\\?\\C:\\anything", L"\\\\?\\C:\\", true},
        {L"\\\\?\\D:\\Share\\a", L"\\\\?\\C:\\Share", false},
        {L"\\\\?\\C:\\Share\\a", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isBeneath(c.path, c.folder), c.beneath)
            << std::string(c.path, c.path + wcslen(c.path)) << " in "
            << std::string(c.folder, c.folder + wcslen(c.folder));
    }
}

} // namespace
