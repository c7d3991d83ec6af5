#include "win32/folder_handles.h"

#include "support/win32_testing.h"
#include "win32/rooted_handles.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <utility>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

// A handle that the test owns.
class Owned {
public:
    explicit Owned(Handle handle = nullptr) : handle_(handle) {}
    // Also runs for an Owned that holds null, so closeHandle is called with null after a failed
    // open.
    ~Owned() { closeHandle(handle_); }
    Owned(const Owned&) = delete;
    // Swapping hands the old handle to the temporary on the right, whose destructor closes it.
    // With the copy constructor deleted there is no move constructor either, so a handle moves on
    // only by assignment.
    Owned& operator=(Owned&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    Handle handle_;
};

// Reads once from offset 0, so it returns at most 4096 bytes, which is enough for the short files
// here. The string is then cut to the number of bytes read, 5 for "hello".
std::string readAll(Handle file) {
    std::string content(4096, '\0');
    std::error_code error;
    content.resize(readAt(file, 0, content.data(), content.size(), error));
    EXPECT_FALSE(error) << error.message();
    return content;
}

// Keyed by name, so tests can look entries up whatever order the listing has. An entry listed
// twice would collapse into one, so the size counts distinct names.
std::map<std::wstring, Item> listAll(Handle folder) {
    std::error_code error;
    HandleListing listing(folder, error);
    EXPECT_FALSE(error) << error.message();
    std::map<std::wstring, Item> entries;
    Item item;
    while (listing.next(item, error)) {
        entries[item.name] = item;
    }
    EXPECT_FALSE(error) << error.message();
    return entries;
}

// Starts each test with a/note.txt holding "hello", an empty folder a/deeper and an empty folder
// b. A failed ASSERT in SetUp keeps the test body from running, so the tests can use the three
// handles unchecked.
class FolderHandles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder / "a" / "deeper");
        std::filesystem::create_directories(folder / "b");
        writeFile(folder / "a" / "note.txt", "hello");
        std::error_code error;
        root = Owned(openFolderPath(folder.path().wstring(), error));
        ASSERT_TRUE(root) << error.message();
        a = Owned(openFolderAt(root.get(), L"a", error));
        ASSERT_TRUE(a) << error.message();
        b = Owned(openFolderAt(root.get(), L"b", error));
        ASSERT_TRUE(b) << error.message();
    }

    // Declared before the handles, because members are destroyed in reverse order: the handles
    // close first, and then the folder goes.
    TempFolder folder;
    Owned root, a, b;
};

TEST_F(FolderHandles, AnItemIsTheSameByItsHandleAndByItsPathAndNoOtherIs) {
    // What tells the agent's own folders apart from any other path to them.
    std::error_code error;
    const auto ofA = detailsOf(a.get(), error);
    ASSERT_TRUE(ofA) << error.message();
    const auto ofB = detailsOf(b.get(), error);
    ASSERT_TRUE(ofB) << error.message();
    const auto byPath = identityAt((folder / "a").wstring());
    ASSERT_TRUE(byPath);
    EXPECT_EQ(byPath->volume, ofA->volume);
    EXPECT_EQ(byPath->fileId, ofA->fileId);
    EXPECT_NE(ofA->fileId, ofB->fileId);
    const auto byName = detailsAt(root.get(), L"a", error);
    ASSERT_TRUE(byName) << error.message();
    EXPECT_EQ(byName->fileId, ofA->fileId);
    EXPECT_FALSE(identityAt((folder / "missing").wstring()));
}

TEST_F(FolderHandles, CreatesWritesAndReadsFilesByName) {
    std::error_code error;
    {
        // The inner scope closes the handle before the file is read by its path below.
        const Owned file(createFileAt(b.get(), L"new.txt", CreateMode::newOnly, error));
        ASSERT_TRUE(file) << error.message();
        ASSERT_FALSE(writeAll(file.get(), "abcdef", 6));
        // Cutting the file to 3 bytes must also bring the next write to the new end. "XY" then
        // lands at offset 3 and gives "abcXY", 5 bytes; written at the old offset 6 it would leave
        // a gap and make 8.
        ASSERT_FALSE(truncate(file.get(), 3));
        ASSERT_FALSE(writeAll(file.get(), "XY", 2));
        const auto details = detailsOf(file.get(), error);
        ASSERT_TRUE(details) << error.message();
        EXPECT_EQ(details->kind, ItemKind::file);
        EXPECT_EQ(details->size, 5);
        EXPECT_NE(details->volume, 0U);
    }
    EXPECT_EQ(readFile(folder / "b" / "new.txt"), "abcXY");

    // Exclusive: anything at the name, a folder too, keeps a new file from being made.
    for (const wchar_t* taken : {L"new.txt", L"deeper"}) {
        // The string_view makes this compare characters, not pointers. It picks the folder that
        // holds the name: b for new.txt, a for deeper.
        const Handle again = createFileAt(taken == std::wstring_view(L"new.txt") ? b.get() : a.get(), taken,
                                          CreateMode::newOnly, error);
        EXPECT_FALSE(again);
        // Null is expected, but if the creation wrongly succeeds, the handle is not leaked.
        closeHandle(again);
        EXPECT_EQ(error, std::errc::file_exists);
    }
    {
        // Opening an existing file in this mode keeps its content and writes at the end, so "!"
        // follows "abcXY".
        const Owned appended(createFileAt(b.get(), L"new.txt", CreateMode::openOrCreate, error));
        ASSERT_TRUE(appended) << error.message();
        ASSERT_FALSE(writeAll(appended.get(), "!", 1));
    }
    EXPECT_EQ(readFile(folder / "b" / "new.txt"), "abcXY!");
    {
        // This mode empties the existing file first, so nothing of "abcXY!" remains after the "z".
        const Owned cut(createFileAt(b.get(), L"new.txt", CreateMode::truncate, error));
        ASSERT_TRUE(cut) << error.message();
        ASSERT_FALSE(writeAll(cut.get(), "z", 1));
    }
    EXPECT_EQ(readFile(folder / "b" / "new.txt"), "z");
    EXPECT_FALSE(createFileAt(a.get(), L"deeper", CreateMode::openOrCreate, error));
    EXPECT_EQ(error, std::errc::is_a_directory);

    const Owned note(openFileAt(a.get(), L"note.txt", error));
    ASSERT_TRUE(note) << error.message();
    EXPECT_EQ(readAll(note.get()), "hello");
    char tail[8] = {};
    // From offset 3 of "hello" only "lo" is left, so 2 bytes are read although there is room for
    // 8.
    EXPECT_EQ(readAt(note.get(), 3, tail, sizeof tail, error), 2U);
    EXPECT_EQ(std::string(tail, 2), "lo");
    // Reading beyond the end gives 0 bytes and no error, so a caller can tell the end of the file
    // from a failure.
    EXPECT_EQ(readAt(note.get(), 100, tail, sizeof tail, error), 0U);
    EXPECT_FALSE(error);

    EXPECT_FALSE(createFolderAt(b.get(), L"made"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "b" / "made"));
    // What is already at the name makes no difference: a folder and a file both give file_exists.
    EXPECT_EQ(createFolderAt(b.get(), L"made"), std::errc::file_exists);
    EXPECT_EQ(createFolderAt(b.get(), L"new.txt"), std::errc::file_exists);
}

TEST_F(FolderHandles, OpensOnlyWhatWasAskedFor) {
    std::error_code error;
    EXPECT_FALSE(openFileAt(a.get(), L"deeper", error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    // The errors tell a wrong kind from a missing item, so a caller can react to each.
    EXPECT_FALSE(openFolderAt(a.get(), L"note.txt", error));
    EXPECT_EQ(error, std::error_code(RootedError::notAFolder));
    EXPECT_FALSE(openFileAt(a.get(), L"missing.txt", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(detailsAt(a.get(), L"missing.txt", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    // A name is one component: nothing that climbs, descends or names a stream.
    for (const wchar_t* name :
         {L"", L".", L"..", L"..\\b", L"deeper\\x", L"deeper/x", L"note.txt:stream", L"*"}) {
        // Narrowing character by character works because these names are plain ASCII; the text
        // only labels a failure.
        const std::string shown(name, name + wcslen(name));
        EXPECT_FALSE(openFileAt(a.get(), name, error)) << shown;
        EXPECT_EQ(error, std::error_code(RootedError::invalidName)) << shown;
        EXPECT_FALSE(detailsAt(a.get(), name, error)) << shown;
        EXPECT_EQ(createFolderAt(a.get(), name), std::error_code(RootedError::invalidName)) << shown;
        // The source exists and its name is valid, so the refusal can only come from the target
        // name.
        EXPECT_EQ(renameAt(a.get(), L"note.txt", b.get(), name), std::error_code(RootedError::invalidName))
            << shown;
    }
    // None of the refused renames may have moved the file.
    EXPECT_TRUE(std::filesystem::exists(folder / "a" / "note.txt"));

    const auto details = detailsAt(a.get(), L"deeper", error);
    ASSERT_TRUE(details) << error.message();
    EXPECT_EQ(details->kind, ItemKind::folder);
    EXPECT_EQ(details->size, 0);
    // An ordinary file has no link target, which is an error of its own and not an empty result.
    EXPECT_FALSE(readLinkAt(a.get(), L"note.txt", error));
    EXPECT_EQ(error, std::error_code(RootedError::notALink));
}

TEST_F(FolderHandles, ListsWithKindsAndSizes) {
    // A name outside ASCII must come back unchanged as the key of the entry.
    writeFile(folder / "a" / L"\u00e9t\u00e9.txt", "12");
    const auto entries = listAll(a.get());
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries.at(L"note.txt").kind, ItemKind::file);
    EXPECT_EQ(entries.at(L"note.txt").size, 5);
    EXPECT_GT(entries.at(L"note.txt").modifiedUs, 1'500'000'000'000'000LL);
    EXPECT_EQ(entries.at(L"deeper").kind, ItemKind::folder);
    EXPECT_EQ(entries.at(L"deeper").size, 0);
    EXPECT_EQ(entries.at(L"\u00e9t\u00e9.txt").size, 2);
    // An empty folder lists nothing, so "." and ".." are not reported as entries.
    EXPECT_TRUE(listAll(b.get()).empty());

    // More entries than one batch of the listing holds.
    std::error_code error;
    for (int i = 0; i < 1500; ++i) {
        // Each handle is closed at the end of its round, so 1500 files are not held open together.
        const Owned file(createFileAt(b.get(), L"file-with-a-rather-long-name-" + std::to_wstring(i),
                                      CreateMode::newOnly, error));
        ASSERT_TRUE(file) << error.message();
    }
    EXPECT_EQ(listAll(b.get()).size(), 1500U);
}

TEST_F(FolderHandles, RenamesBetweenHeldFoldersWithoutReplacing) {
    ASSERT_FALSE(renameAt(a.get(), L"note.txt", b.get(), L"moved.txt"));
    EXPECT_EQ(readFile(folder / "b" / "moved.txt"), "hello");
    EXPECT_FALSE(std::filesystem::exists(folder / "a" / "note.txt"));

    writeFile(folder / "a" / "other.txt", "other");
    // The target name is taken, so the rename must fail and leave both files with their own
    // content.
    EXPECT_EQ(renameAt(a.get(), L"other.txt", b.get(), L"moved.txt"), std::errc::file_exists);
    EXPECT_EQ(readFile(folder / "b" / "moved.txt"), "hello");
    EXPECT_EQ(readFile(folder / "a" / "other.txt"), "other");
    EXPECT_EQ(renameAt(a.get(), L"missing", b.get(), L"x"), std::errc::no_such_file_or_directory);

    // A folder goes with its content.
    ASSERT_FALSE(renameAt(a.get(), L"deeper", b.get(), L"deeper-moved"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "b" / "deeper-moved"));
}

TEST_F(FolderHandles, AHeldFolderReachesItsItemsWhereverItWent) {
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine reports an invalid handle for a folder handle once the folder is renamed";
    }
    // The handle a stays open while its folder gets another name. It refers to the folder and not
    // to its path, so note.txt is still reached through it.
    ASSERT_FALSE(renameAt(root.get(), L"a", root.get(), L"a-renamed"));
    std::error_code error;
    const Owned still(openFileAt(a.get(), L"note.txt", error));
    ASSERT_TRUE(still) << error.message();
    EXPECT_EQ(readAll(still.get()), "hello");
}

TEST_F(FolderHandles, RemovesFilesAndEmptyFolders) {
    writeFile(folder / "b" / "locked.txt", "x");
    // Taking away the write permission sets the read-only attribute on Windows, which makes an
    // ordinary deletion fail. removeFileAt must remove the file nevertheless.
    std::filesystem::permissions(folder / "b" / "locked.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    // Files and folders have separate functions, and each refuses the other kind. These refusals
    // come before the removals, while the items still exist and "a" is not yet empty.
    EXPECT_EQ(removeFileAt(a.get(), L"deeper"), std::errc::is_a_directory);
    EXPECT_EQ(removeFolderAt(a.get(), L"note.txt"), std::errc::not_a_directory);
    EXPECT_EQ(removeFolderAt(root.get(), L"a"), std::errc::directory_not_empty);
    EXPECT_FALSE(removeFileAt(a.get(), L"note.txt"));
    EXPECT_FALSE(removeFileAt(b.get(), L"locked.txt"));
    EXPECT_FALSE(removeFolderAt(a.get(), L"deeper"));
    EXPECT_EQ(removeFileAt(a.get(), L"note.txt"), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "a"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "b"));
    std::error_code ignored; // a read-only file left behind would outlast the temporary folder
    std::filesystem::permissions(folder / "b" / "locked.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
}

TEST_F(FolderHandles, CopiesContentsAndTimes) {
    // 3 MiB, large enough that a copy made with a buffer of ordinary size takes several rounds.
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The first term alone repeats within 256 bytes, so 4096-byte blocks would look the same.
        // The second term shifts them: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 in
        // its low 8 bits. Neighbouring blocks that are swapped or repeated are thus noticed.
        big[i] = static_cast<char>(i * 7 + i / 4096);
    }
    writeFile(folder / "a" / "big.bin", big);
    // Two days back, so the time on the copy cannot be mistaken for the moment it was made.
    const auto old = std::filesystem::last_write_time(folder / "a" / "big.bin") - std::chrono::hours(48);
    std::filesystem::last_write_time(folder / "a" / "big.bin", old);
    std::error_code error;
    {
        // Both handles are closed before the copy's content and time are checked by path.
        const Owned from(openFileAt(a.get(), L"big.bin", error));
        ASSERT_TRUE(from) << error.message();
        const Owned to(createFileAt(b.get(), L"copy.bin", CreateMode::newOnly, error));
        ASSERT_TRUE(to) << error.message();
        ASSERT_FALSE(copyContents(from.get(), to.get()));
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
    EXPECT_TRUE(readFile(folder / "b" / "copy.bin") == big);
    EXPECT_EQ(std::filesystem::last_write_time(folder / "b" / "copy.bin"), old);
}

TEST_F(FolderHandles, OpensARootOnlyByItsOwnPath) {
    std::error_code error;
    const Owned duplicate(duplicateHandle(a.get(), error));
    ASSERT_TRUE(duplicate) << error.message();
    // The path is taken from the open handle, so it is spelled as the system resolves it, however
    // the temporary folder's own path is written.
    const auto canonical = finalPathOf(a.get());
    ASSERT_TRUE(canonical);
    const std::wstring path = withoutVerbatimPrefix(*canonical);
    const Owned opened(openRootPath(path, error));
    ASSERT_TRUE(opened) << error.message();
    // Both handles refer to the same folder, so a folder counts as lying beneath itself.
    EXPECT_TRUE(liesBeneath(opened.get(), a.get()));
    EXPECT_TRUE(liesBeneath(opened.get(), duplicate.get()));
    const Owned deeper(openFolderAt(opened.get(), L"deeper", error));
    EXPECT_TRUE(liesBeneath(deeper.get(), a.get()));
    // The relation has a direction: a parent is not beneath its child, nor is a sibling beneath
    // its sibling.
    EXPECT_FALSE(liesBeneath(a.get(), deeper.get()));
    EXPECT_FALSE(liesBeneath(b.get(), a.get()));

    // The second path names the same folder that was just opened; its prefix alone gets it
    // refused.
    for (const std::wstring& refused : {std::wstring(L"relative\\path"), std::wstring(L"\\\\?\\") + path}) {
        EXPECT_FALSE(openRootPath(refused, error));
        EXPECT_EQ(error, std::errc::invalid_argument);
    }
    EXPECT_FALSE(openRootPath(path + L"\\missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(openRootPath(path + L"\\note.txt", error));
    EXPECT_EQ(error, std::error_code(RootedError::notAFolder));
}

// A link that a Linux process made (see tests/win32/CMakeLists.txt): Wine follows it like a plain
// folder, so only the final paths show where it goes.
TEST(FolderHandlesLinkTree, ALinkAlongTheWayIsSeen) {
    const char* tree = std::getenv("QUILLBOX_LINK_TREE");
    if (!tree || !*tree) {
        GTEST_SKIP() << "no link tree made by the build (only the Wine build makes one)";
    }
    const std::wstring root = (std::filesystem::path(tree) / "root").wstring();
    std::error_code error;
    const Owned held(openRootPath(root, error));
    ASSERT_TRUE(held) << error.message();
    // Either error is right: the link itself is recognized, or it was followed and the final path
    // lies outside the root.
    EXPECT_FALSE(openRootPath(root + L"\\outside", error));
    EXPECT_TRUE(error == std::error_code(RootedError::escapes) || error == std::error_code(RootedError::link))
        << error.message();
    // Here the link comes after a real folder, so checking the first component alone would not be
    // enough.
    EXPECT_FALSE(openRootPath(root + L"\\inside\\outside", error));

    const Owned inside(openFolderAt(held.get(), L"inside", error));
    ASSERT_TRUE(inside) << error.message();
    EXPECT_TRUE(liesBeneath(inside.get(), held.get()));
    // The last argument is the folder beneath which the item must lie. Items reached through real
    // folders pass, and the links below do not.
    EXPECT_TRUE(detailsAt(held.get(), L"inside", error, held.get())) << error.message();
    EXPECT_TRUE(detailsAt(inside.get(), L"file.txt", error, held.get())) << error.message();
    for (const auto& [folder, name] :
         {std::pair(held.get(), L"outside"), std::pair(inside.get(), L"outside")}) {
        EXPECT_FALSE(detailsAt(folder, name, error, held.get()));
        EXPECT_TRUE(error == std::error_code(RootedError::escapes) ||
                    error == std::error_code(RootedError::link))
            << error.message();
    }
    const Owned outside(openFolderAt(held.get(), L"outside", error));
    // Where the system follows the link, the open succeeds and only liesBeneath shows that it led
    // outside. Otherwise the open itself must report a link.
    if (outside) {
        EXPECT_FALSE(liesBeneath(outside.get(), held.get()));
    } else {
        EXPECT_EQ(error, std::error_code(RootedError::link));
    }
}

TEST_F(FolderHandles, WindowsLinksAreSeenAndNeverFollowed) {
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine's CreateSymbolicLinkW does nothing, so no link can be made";
    }
    // An error here means that links cannot be made, so the test is skipped. The last argument is
    // true for a link to a folder and false for one to a file.
    if (createLinkAt(root.get(), L"to-a", (folder / "a").wstring(), true)) {
        GTEST_SKIP() << "links cannot be made without Developer Mode or the right to make them";
    }
    ASSERT_FALSE(createLinkAt(a.get(), L"relative", L"note.txt", false));
    std::error_code error;
    // Both the details and the listing describe the link itself, not the folder it points to.
    EXPECT_EQ(detailsAt(root.get(), L"to-a", error)->kind, ItemKind::link);
    EXPECT_EQ(listAll(root.get()).at(L"to-a").kind, ItemKind::link);
    EXPECT_EQ(readLinkAt(root.get(), L"to-a", error), (folder / "a").wstring());
    // The target comes back as it was written, so a relative one is not resolved to a full path.
    EXPECT_EQ(readLinkAt(a.get(), L"relative", error), L"note.txt");
    EXPECT_EQ(readLink((folder / "a" / "relative").wstring(), error), L"note.txt");
    EXPECT_FALSE(openFolderAt(root.get(), L"to-a", error));
    EXPECT_EQ(error, std::error_code(RootedError::link));
    EXPECT_FALSE(openFileAt(a.get(), L"relative", error));
    EXPECT_EQ(error, std::error_code(RootedError::notAFile));
    // A mode that may create must not write through a link to its target either.
    EXPECT_FALSE(createFileAt(a.get(), L"relative", CreateMode::openOrCreate, error));
    EXPECT_EQ(error, std::error_code(RootedError::link));
    // Even a link to a folder is removed as a file. That takes away the link alone, so the
    // target's content is still there afterwards.
    EXPECT_EQ(removeFolderAt(root.get(), L"to-a"), std::errc::not_a_directory);
    EXPECT_FALSE(removeFileAt(root.get(), L"to-a"));
    EXPECT_EQ(readFile(folder / "a" / "note.txt"), "hello");
}

} // namespace
