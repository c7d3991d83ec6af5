/*
 * Checks that the background hold can be set, seen and cleared, that its path lies under
 * XDG_RUNTIME_DIR, and that neither the group nor others can read it.
 */
#include "platform/background_hold.h"

#include "support/environment.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

TEST(BackgroundHold, IsSetUntilClearedAndLivesInTheSessionsRuntimeFolder) {
    QTemporaryDir temp;
    ScopedEnvironment env;
    env.isolateUserFolders(temp.path());
    EXPECT_FALSE(BackgroundHold::isSet());
    BackgroundHold::set();
    EXPECT_TRUE(BackgroundHold::isSet());
    EXPECT_TRUE(BackgroundHold::path().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')))
        << BackgroundHold::path().toStdString();
    // The mask keeps just the read bits of group and others, so the owner's permissions do not
    // affect the result.
    EXPECT_EQ(QFileInfo(BackgroundHold::path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    BackgroundHold::clear();
    EXPECT_FALSE(BackgroundHold::isSet());
    BackgroundHold::clear(); // nothing to remove
}

} // namespace
