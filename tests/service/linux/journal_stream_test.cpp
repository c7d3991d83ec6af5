#include "service/service_log.h"

#include "support/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillbox;

namespace {

TEST(JournalStream, IsStandardErrorOnlyWhileItIsTheStreamSystemdNamed) {
    struct stat info {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &info), 0);
    const QByteArray device = QByteArray::number(static_cast<qulonglong>(info.st_dev));
    const QByteArray inode = QByteArray::number(static_cast<qulonglong>(info.st_ino));
    struct Case {
        std::optional<QByteArray> named;
        bool journal;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {device + ':' + inode, true},
        {device + ':' + QByteArray::number(static_cast<qulonglong>(info.st_ino) + 1),
         false}, // redirected since
        {":" + inode, false},
        {device + ":", false},
        {"journal", false},
    };
    for (const Case& c : cases) {
        test::ScopedEnvironment env;
        if (c.named) {
            env.set("JOURNAL_STREAM", QString::fromLatin1(*c.named));
        } else {
            env.unset("JOURNAL_STREAM");
        }
        EXPECT_EQ(stderrIsJournal(), c.journal) << c.named.value_or("(unset)").toStdString();
    }
}

} // namespace
