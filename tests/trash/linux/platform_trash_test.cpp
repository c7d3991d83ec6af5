#include "trash/platform_trash.h"

#include "files/file_system.h"
#include "support/environment.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using quillbox::test::await;

namespace {

// The engine's trash on Linux is the user's home trash, as $XDG_DATA_HOME says at the time it is
// made, with the roots' trash folders behind it.
TEST(PlatformTrash, DeletesToTheHomeTrashAndRestoresFromIt) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = QFileInfo(tmp.path()).canonicalFilePath();
    test::ScopedEnvironment environment;
    environment.isolateUserFolders(base + QStringLiteral("/user"));
    const QString root = base + QStringLiteral("/Docs");
    const QString path = root + QStringLiteral("/a.txt");
    QDir().mkpath(root);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();

    const auto sandbox = std::make_shared<Sandbox>(QStringList{root});
    const std::unique_ptr<Trash> trash = platformTrash(sandbox);
    EXPECT_EQ(await(trash->moveToTrash(sandbox->resolveChild(path))), QString());
    EXPECT_EQ(files::kindOf(base + QStringLiteral("/user/data/Trash/files/a.txt")), files::Kind::file);
    EXPECT_EQ(files::kindOf(path), files::Kind::missing);

    EXPECT_EQ(await(trash->restore(sandbox->resolveChild(path))).path(), path);
    EXPECT_EQ(files::kindOf(path), files::Kind::file);
    EXPECT_EQ(files::kindOf(base + QStringLiteral("/user/data/Trash/info/a.txt.trashinfo")),
              files::Kind::missing);
}

} // namespace
