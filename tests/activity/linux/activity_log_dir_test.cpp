#include "activity/activity_log.h"

#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillbox;

namespace {

TEST(ActivityLogDir, IsTheQuillboxFolderOfTheStateHome) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state-home");
    EXPECT_EQ(ActivityLog::defaultDir(), QStringLiteral("/tmp/state-home/quillbox"));
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(ActivityLog::defaultDir(), QDir::homePath() + QStringLiteral("/.local/state/quillbox"));
    qputenv("XDG_STATE_HOME", saved);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

// Other users of the computer learn nothing of what was done: the file is 0600 in a 0700 folder,
// also when the folder was there before with a looser mode.
TEST(ActivityLogDir, FileAndFolderArePrivate) {
    QTemporaryDir temp;
    const QString dir = temp.filePath(QStringLiteral("quillbox"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    ActivityLog log(dir);
    log.append(ActivityRecord::now(QStringLiteral("scan")));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(log.file()), 0600u);
}

} // namespace
