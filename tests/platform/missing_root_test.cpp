/*
 * Builds a folder, a file and some missing paths in a temporary folder and checks which reason
 * missingRootReason() gives for each.
 */
#include "platform/missing_root.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(MissingRoot, TheReasonSaysWhatBecameOfTheFolder) {
    QTemporaryDir temp;
    const QString base = temp.path();
    QDir().mkpath(base + QStringLiteral("/there"));
    QFile file(base + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(missingRootReason(base + QStringLiteral("/gone")),
              QStringLiteral("it was moved, renamed or deleted"));
    // The parent is missing as well, and the reason stays the same.
    EXPECT_EQ(missingRootReason(base + QStringLiteral("/gone/deeper")),
              QStringLiteral("it was moved, renamed or deleted"));
    EXPECT_EQ(missingRootReason(base + QStringLiteral("/file")), QStringLiteral("it is no longer a folder"));
    // The folder is there now, so the reason can only speak of the earlier check.
    EXPECT_EQ(missingRootReason(base + QStringLiteral("/there")),
              QStringLiteral("it could not be reached at the last check"));
}

} // namespace
