#include "ui/settings_view_model.h"

#include "activity/program_log.h"
#include "ui/support/controller_fixture.h"

#include "support/event_loop.h"
#include "support/files.h"
#include "support/printers.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

const QString key = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

class SettingsViewModelTest : public ControllerFixture {};

TEST_F(SettingsViewModelTest, ClearingPreviewsRemovesTheCacheEntriesAndNothingElse) {
    const QString cache = base + QStringLiteral("/previews");
    const QString outside = base + QStringLiteral("/outside.jpg");
    writeFile(outside, QByteArray(500, 'x'));
    const std::pair<QString, bool> files[] = {
        {key + QStringLiteral(".jpg"), true},
        {key + QStringLiteral(".none"), true},
        {key + QStringLiteral(".tmp"), true},
        {QStringLiteral("holiday.jpg"), false}, // not a name the cache gives
        {key + QStringLiteral(".jpg.bak"), false},
        {QStringLiteral("sub/") + key + QStringLiteral(".jpg"), false}, // the cache is flat
    };
    for (const auto& [name, removed] : files) {
        writeFile(cache + QLatin1Char('/') + name, QByteArray(1500, 'p'));
    }
    ASSERT_TRUE(QFile::link(outside, cache + QLatin1Char('/') + key.left(39) + QStringLiteral("f.jpg")));
    EXPECT_EQ(SettingsViewModel::folderBytes(cache), 6 * 1500) << "links are not counted";

    SettingsViewModel model;
    model.setController(&ready());
    model.setFolders(base + QStringLiteral("/settings"), base + QStringLiteral("/activity"), cache);
    EXPECT_EQ(model.previewSize(), QStringLiteral("9.0 KB"));
    EXPECT_EQ(model.activitySize(), QStringLiteral("Empty"));
    QSignalSpy messages(&model, &SettingsViewModel::message);
    model.clearPreviews();
    for (const auto& [name, removed] : files) {
        EXPECT_EQ(QFile::exists(cache + QLatin1Char('/') + name), !removed) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(outside)) << "a link's target is never touched";
    EXPECT_EQ(model.previewSize(), QStringLiteral("4.5 KB"));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), QStringLiteral("Cleared 3 previews"));
    model.clearPreviews();
    EXPECT_EQ(messages[1][0].toString(), QStringLiteral("There were no previews to clear"));
}

TEST_F(SettingsViewModelTest, TheNamesTheServerAndTheDiagnosticsWithoutTheToken) {
    storePairing({docs});
    SettingsViewModel model;
    model.setController(&ready());
    EXPECT_EQ(model.deviceName(), QStringLiteral("Laptop"));
    EXPECT_EQ(model.workspaceName(), QStringLiteral("Home"));
    EXPECT_EQ(model.serverUrl(), server.url());
    EXPECT_FALSE(model.version().isEmpty());

    model.copyDiagnostics();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Quillbox ") + model.version() + QLatin1Char('\n')));
    for (const QString& line :
         {QStringLiteral("Server: ") + server.url(), QStringLiteral("Device: Laptop (dev-1)"),
          QStringLiteral("Workspace: Home"), QStringLiteral("Shared folders: 1"),
          QStringLiteral("Settings folder: ") + model.settingsFolder()}) {
        EXPECT_TRUE(copied.contains(line + QLatin1Char('\n'))) << line.toStdString() << "\n"
                                                               << copied.toStdString();
    }
    EXPECT_FALSE(copied.contains(QStringLiteral("tok-1")));
    // Then what the background program said lately, from its log in the activity folder.
    EXPECT_TRUE(copied.endsWith(QStringLiteral("\nRecent log: none yet\n"))) << copied.toStdString();
    ProgramLog(model.activityFolder()).append(QStringLiteral("quillbox.engine: Deferred delete c-1"));
    model.copyDiagnostics();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(
        QStringLiteral("\nRecent log:\nquillbox.engine: Deferred delete c-1\n")));
}

} // namespace
