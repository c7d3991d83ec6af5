#include "files/folder_stack.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// Down a chain of 300 folders and back up with room for 4 descriptors: every folder on the way up
// is the one it was on the way down (each holds a file named by its depth), and the walk never
// holds more than a few descriptors.
TEST(FolderStack, WalksAChainMuchDeeperThanItsDescriptorsDownAndBackUp) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    constexpr int depth = 300;
    {
        files::Folder folder = files::Folder::open(tmp.path());
        for (int i = 0; i <= depth; ++i) {
            folder.createFile(QStringLiteral("at-%1").arg(i)).close();
            folder.makeFolder(QStringLiteral("d"));
            folder = folder.folder(QStringLiteral("d"));
        }
    }
    files::FolderStack stack(files::Folder::open(tmp.path()), 4);
    int most = stack.held();
    for (int i = 1; i <= depth; ++i) {
        stack.push(QStringLiteral("d"));
        most = std::max(most, stack.held());
    }
    EXPECT_EQ(stack.size(), static_cast<std::size_t>(depth + 1));
    EXPECT_EQ(stack.top().kindOf(QStringLiteral("at-%1").arg(depth)), files::Kind::file);
    for (int i = depth; i >= 1; --i) {
        ASSERT_EQ(stack.top().kindOf(QStringLiteral("at-%1").arg(i)), files::Kind::file) << i;
        ASSERT_EQ(stack.belowTop().kindOf(QStringLiteral("at-%1").arg(i - 1)), files::Kind::file) << i;
        EXPECT_EQ(stack.topName(), QStringLiteral("d"));
        stack.pop();
        most = std::max(most, stack.held());
    }
    EXPECT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack.top().kindOf(QStringLiteral("at-0")), files::Kind::file);
    EXPECT_LE(most, 5);

    // What cannot be opened leaves the stack as it was; the bottom is never left.
    EXPECT_THROW(stack.push(QStringLiteral("at-0")), FileSystemError);
    EXPECT_THROW(stack.push(QStringLiteral("missing")), FileSystemError);
    stack.pop();
    EXPECT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack.top().kindOf(QStringLiteral("d")), files::Kind::folder);
}

} // namespace
