#include "platform/missing_root.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// A folder on a drive mounted below /media or /mnt whose drive is not there.
TEST(MissingRootLinux, AFolderOnAnUnpluggedDriveSaysSo) {
    EXPECT_TRUE(driveGoneAbove(QStringLiteral("/media")));
    EXPECT_TRUE(driveGoneAbove(QStringLiteral("/mnt")));
    EXPECT_FALSE(driveGoneAbove(QStringLiteral("/home")));
    EXPECT_FALSE(driveGoneAbove(QStringLiteral("/")));
    EXPECT_EQ(missingRootReason(QStringLiteral("/media/quillbox-test-no-such-user/NO-SUCH-DRIVE/Photos")),
              QStringLiteral("its drive is not plugged in"));
}

} // namespace
