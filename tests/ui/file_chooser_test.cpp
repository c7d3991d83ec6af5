/*
 * Checks the list of places offered by the file dialog and the life of one dialog from opening to
 * accepting or rejecting. The tests run against a home folder inside a temporary directory, where
 * Documents and Downloads are made but Music is not. The chooser owns up to its result through
 * signals, the picked paths and a dialog pointer that is null again once the dialog has closed.
 */
#include "ui/file_chooser.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/files.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class FileChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
        // The home path is asked for after the redirect above, so these folders are made under the
        // temporary directory and not in the real home.
        QDir().mkpath(QDir::homePath() + QStringLiteral("/Documents"));
        QDir().mkpath(QDir::homePath() + QStringLiteral("/Downloads"));
    }

    QTemporaryDir temp;
    // Declared after temp and so destroyed before it, while the folder still exists.
    ScopedEnvironment env;
};

TEST_F(FileChooserTest, ThePlacesAreHomeThenTheUsualFoldersThatExist) {
    const QList<QUrl> places = FileChooser::places();
    // Fatal on failure, because places[0] below needs at least one entry.
    ASSERT_GE(places.size(), 3);
    EXPECT_EQ(places[0], QUrl::fromLocalFile(QDir::homePath()));
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Documents"))));
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Downloads"))));
    EXPECT_FALSE(places.contains(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Music"))))
        << "a folder that is not there is no place";
    EXPECT_EQ(places.count(places[0]), 1) << "home once, though it is also a suggested root";
}

// Files for an upload: the dialog lets several existing files be picked; what the user picks
// comes back as paths.
TEST_F(FileChooserTest, ChoosingFilesGivesTheirPathsAndCancellingGivesNothing) {
    FileChooser chooser;
    chooser.setMode(FileChooser::OpenFiles);
    QSignalSpy accepted(&chooser, &FileChooser::accepted);
    QSignalSpy rejected(&chooser, &FileChooser::rejected);
    chooser.open();
    ASSERT_TRUE(chooser.dialog());
    EXPECT_EQ(chooser.dialog()->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_TRUE(chooser.visible());
    // The places list is wide enough for names like "Documents" and "Downloads".
    const auto* sidebar = chooser.dialog()->findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_TRUE(sidebar);
    EXPECT_GE(sidebar->width(), 150);
    const QString a = QDir::homePath() + QStringLiteral("/a.txt");
    // The space in this name shows that the quoted list handed to selectFile is split at the
    // quotes, not at spaces.
    const QString b = QDir::homePath() + QStringLiteral("/b c.txt");
    // Both files must exist, since the dialog is in ExistingFiles mode and does not accept names
    // it cannot find.
    writeFile(a);
    writeFile(b);
    // As the user picks them in the dialog and presses Open.
    chooser.dialog()->selectFile(QStringLiteral("\"a.txt\" \"b c.txt\""));
    // QFileDialog::accept is protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(chooser.dialog(), "accept");
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(chooser.selectedPaths(), (QStringList{a, b}));
    EXPECT_FALSE(chooser.visible());
    EXPECT_FALSE(chooser.dialog());

    // The first dialog is gone, so opening again has to provide another one; the sidebar pointer
    // from before must not be used here.
    chooser.open();
    chooser.dialog()->reject();
    EXPECT_EQ(rejected.count(), 1);
    // Still 1 from the first round: rejecting does not also count as accepting.
    EXPECT_EQ(accepted.count(), 1);
}

} // namespace
