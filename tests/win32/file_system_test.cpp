/*
 * Checks the path-based file operations on a real temporary folder: finding and listing items,
 * creating, moving, copying and removing them, and resolving a final path. The fixture gives the
 * tests a five-byte file and an empty folder to start from.
 */
#include "win32/file_system.h"

#include "support/win32_testing.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

class FileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(folder / "a.txt", "12345");
        std::filesystem::create_directories(folder / "sub");
    }
    std::wstring at(const char* name) const { return (folder / name).wstring(); }
    TempFolder folder;
};

TEST_F(FileSystem, FindsItemsAndListsFolders) {
    const auto file = findItem(at("a.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, ItemKind::file);
    EXPECT_EQ(file->size, 5);
    // The time is in microseconds since 1970: 1.5e15 of them are 1.5e9 seconds, a moment in July
    // 2017.
    EXPECT_GT(file->modifiedUs, 1'500'000'000'000'000LL); // after 2017
    EXPECT_EQ(findItem(at("sub"))->kind, ItemKind::folder);
    EXPECT_EQ(findItem(at("sub"))->size, 0);
    // Windows search functions treat * and ? as wildcards, and both patterns would match a.txt.
    // findItem must take them as plain names, which do not exist.
    for (const char* missing : {"missing", "a*", "a?.txt"}) {
        EXPECT_FALSE(findItem(at(missing))) << missing;
    }
    EXPECT_EQ(itemFollowingLinks(at("a.txt"))->size, 5);
    EXPECT_TRUE(isPlainFolder(at("sub")));
    EXPECT_FALSE(isPlainFolder(at("a.txt")));

    std::error_code error;
    FolderListing listing(folder.path().wstring(), error);
    ASSERT_FALSE(error);
    std::vector<std::wstring> names;
    Item item;
    while (listing.next(item, error)) {
        names.push_back(item.name);
    }
    EXPECT_FALSE(error);
    // Sorted because the order of a listing depends on the file system. The comparison also shows
    // that "." and ".." are left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"sub"}));

    FolderListing missing(at("missing"), error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(FileSystem, NothingReplacesAnExistingItem) {
    writeFile(folder / "b.txt", "other");
    EXPECT_EQ(moveNoReplace(at("a.txt"), at("b.txt")), std::errc::file_exists);
    EXPECT_EQ(copyNoReplace(at("a.txt"), at("b.txt")), std::errc::file_exists);
    EXPECT_EQ(createFolder(at("sub")), std::errc::file_exists);
    EXPECT_EQ(readFile(folder / "b.txt"), "other");

    // These functions return an error code that converts to false on success, so EXPECT_FALSE
    // means that the operation worked.
    EXPECT_FALSE(copyNoReplace(at("a.txt"), at("c.txt")));
    EXPECT_FALSE(moveNoReplace(at("c.txt"), at("sub\\c.txt")));
    EXPECT_EQ(readFile(folder / "sub" / "c.txt"), "12345");
    EXPECT_EQ(removeFolder(at("sub")), std::errc::directory_not_empty);
    // The file has to go first: the folder was refused just above while it still held c.txt.
    EXPECT_FALSE(removeFile(at("sub\\c.txt")));
    EXPECT_FALSE(removeFolder(at("sub")));
    EXPECT_EQ(removeFile(at("sub")), std::errc::no_such_file_or_directory);
}

TEST_F(FileSystem, TheFinalPathHasNoLongPathPrefix) {
    const auto path = finalPath(at("a.txt"));
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->starts_with(L"\\\\?\\"));
    EXPECT_TRUE(path->ends_with(L"\\a.txt"));
    EXPECT_FALSE(finalPath(at("missing")));
    EXPECT_FALSE(finalPath(L""));
}

} // namespace
