/*
 * Checks that a directory subscription reports what happens below its root and says so when it
 * ends. Where a test waits for a change, it opens the subscription first and then alters a real
 * temporary folder. Watch drives the waiting: it blocks on the subscription's event, collects a
 * batch, appends it to what it has seen and asks a condition again. Most conditions come from
 * names(), which looks for a set of names and ignores order, repeats and extra events.
 */
#include "win32/directory_changes.h"

#include "support/win32_testing.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;
using Action = DirectoryChange::Action;

namespace {

// Waits for the changes and collects them until the condition on all collected so far holds, the
// subscription ends, or nothing more comes for a long while. Tests assert the final state, never
// the exact sequence: Windows and Wine differ in how many events one change makes.
class Watch {
public:
    // Opening may fail, and EXPECT_TRUE only records that, so changes_ can still be null
    // afterwards. until() uses it unchecked, which is why a test asserts changes_ right after
    // making its Watch.
    explicit Watch(const std::filesystem::path& root) {
        std::error_code error;
        changes_ = DirectoryChanges::open(root, error);
        EXPECT_TRUE(changes_) << error.message();
    }

    // The condition is asked before the first wait, so changes collected by an earlier call can
    // satisfy it at once. The 20 seconds apply to a single wait, not to the whole call.
    bool until(const std::function<bool(const std::vector<DirectoryChange>&)>& condition) {
        while (!condition(seen) && !ended) {
            if (::WaitForSingleObject(changes_->event(), 20000) != WAIT_OBJECT_0) {
                return false;
            }
            // A signal may come without a batch; the loop then waits again.
            if (auto batch = changes_->collect()) {
                seen.insert(seen.end(), batch->changes.begin(), batch->changes.end());
                ended = batch->ended;
            }
        }
        // Asked once more, because the batch that ended the subscription may also have completed
        // the condition.
        return condition(seen);
    }

    std::unique_ptr<DirectoryChanges> changes_;
    // Grows over the whole life of the Watch and is not cleared between calls of until(), so a
    // name seen once keeps counting.
    std::vector<DirectoryChange> seen;
    bool ended = false;
};

// Builds a condition for until() that holds once the wanted names are among those seen, if given
// an action only among changes of that kind. The names are copied into the returned lambda, since
// the initializer list does not outlive the call. A rename counts under both its names.
auto names(std::initializer_list<std::wstring> wanted, std::optional<Action> action = std::nullopt) {
    const std::set<std::wstring> set(wanted);
    return [set, action](const std::vector<DirectoryChange>& seen) {
        std::set<std::wstring> found;
        for (const auto& change : seen) {
            if (!action || change.action == *action) {
                found.insert(change.name);
                if (change.newName) {
                    found.insert(*change.newName);
                }
            }
        }
        // std::includes needs both ranges sorted, which std::set provides.
        return std::includes(found.begin(), found.end(), set.begin(), set.end());
    };
}

TEST(DirectoryChanges, ReportsCreationChangeAndDeletionBelowTheRoot) {
    const TempFolder root;
    Watch watch(root.path());
    ASSERT_TRUE(watch.changes_);

    std::filesystem::create_directories(root / "sub");
    ASSERT_TRUE(watch.until(names({L"sub"})));
    // The wait above succeeded and nothing was renamed, so a change with this name exists and the
    // iterator can be dereferenced.
    const auto folder = std::find_if(watch.seen.begin(), watch.seen.end(),
                                     [](const auto& change) { return change.name == L"sub"; });
    EXPECT_TRUE(folder->isFolder);

    writeFile(root / "sub" / "a.txt", "1");
    // Added, or only modified when the file system reports it so; named below the root.
    ASSERT_TRUE(watch.until(names({L"sub\\a.txt"})));

    writeFile(root / "sub" / "a.txt", "changed");
    std::filesystem::remove(root / "sub" / "a.txt");
    // The name alone was already seen when the file was created, so only the action makes this
    // wait for the deletion.
    ASSERT_TRUE(watch.until(names({L"sub\\a.txt"}, Action::removed)));
    EXPECT_FALSE(watch.ended);
}

TEST(DirectoryChanges, ReportsChangesInFoldersThatWereThereBefore) {
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine watches only the folders made after the watch began below the root";
    }
    const TempFolder root;
    std::filesystem::create_directories(root / "old" / "deeper");
    Watch watch(root.path());
    ASSERT_TRUE(watch.changes_);
    writeFile(root / "old" / "deeper" / "a.txt", "1");
    EXPECT_TRUE(watch.until(names({L"old\\deeper\\a.txt"})));
}

TEST(DirectoryChanges, ARenameInsideTheTreePairsBothNames) {
    const TempFolder root;
    writeFile(root / "old.txt", "x");
    Watch watch(root.path());
    ASSERT_TRUE(watch.changes_);
    std::filesystem::rename(root / "old.txt", root / "new.txt");
    ASSERT_TRUE(watch.until(names({L"new.txt"})));
    const auto renamed = std::find_if(watch.seen.begin(), watch.seen.end(),
                                      [](const auto& change) { return change.action == Action::renamed; });
    ASSERT_NE(renamed, watch.seen.end());
    EXPECT_EQ(renamed->name, L"old.txt");
    EXPECT_EQ(renamed->newName, L"new.txt");
    EXPECT_FALSE(renamed->isFolder);
}

TEST(DirectoryChanges, ABurstArrivesWholeOrEndsTheSubscription) {
    const TempFolder root;
    Watch watch(root.path());
    ASSERT_TRUE(watch.changes_);
    std::vector<std::wstring> created;
    for (int i = 0; i < 300; ++i) {
        created.push_back(L"file-" + std::to_wstring(i));
        writeFile(root / created.back(), "x");
    }
    const bool all = watch.until([&](const std::vector<DirectoryChange>& seen) {
        std::set<std::wstring> found;
        for (const auto& change : seen) {
            found.insert(change.name);
        }
        return std::all_of(created.begin(), created.end(),
                           [&](const auto& name) { return found.count(name); });
    });
    // Either every file was reported or the buffer overflowed and the subscription ended, so the
    // caller walks the tree again; never a silent loss.
    EXPECT_TRUE(all || watch.ended);
    if (watch.ended) {
        // After the end there is nothing more to collect, even if asked again.
        EXPECT_FALSE(watch.changes_->collect());
    }
}

TEST(DirectoryChanges, AMissingRootCannotBeWatched) {
    const TempFolder root;
    std::error_code error;
    EXPECT_FALSE(DirectoryChanges::open(root / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(DirectoryChanges, NothingToCollectWhileNothingHappened) {
    const TempFolder root;
    std::error_code error;
    auto changes = DirectoryChanges::open(root.path(), error);
    ASSERT_TRUE(changes);
    EXPECT_FALSE(changes->collect());
    // Destroyed with its request in flight: cancelled and waited for.
    changes.reset();
}

} // namespace
