#include "ui/activity_view_model.h"

#include "ui/icons.h"
#include "ui/support/controller_fixture.h"

#include "activity/activity_words.h"
#include "files/sandbox.h"
#include "trash/trash.h"

#include "support/event_loop.h"
#include "support/files.h"

#include "support/printers.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

// Takes one key out of a list of maps, keeping the order. An entry without the key gives an empty
// string instead of being skipped, so the result is as long as the list.
QStringList valuesOf(const QVariantList& list, const char* key) {
    QStringList out;
    for (const QVariant& entry : list) {
        out.append(entry.toMap().value(QString::fromLatin1(key)).toString());
    }
    return out;
}

class ActivityViewModelTest : public ControllerFixture {
protected:
    // Appends a record and returns it, so that a test can compare by its id. Any outcome but done,
    // deferred included, also gets the message "Disk full".
    ActivityRecord add(const char* kind, const QString& path,
                       ActivityRecord::Outcome outcome = ActivityRecord::Outcome::done) {
        ActivityRecord record = ActivityRecord::now(QString::fromLatin1(kind));
        record.path = path;
        record.outcome = outcome;
        if (outcome != ActivityRecord::Outcome::done) {
            record.message = QStringLiteral("Disk full");
        }
        activityLog().append(record);
        return record;
    }

    // In the isolated state folder of the fixture, known once it is set up.
    static ActivityLog activityLog() { return ActivityLog(); }
};

TEST_F(ActivityViewModelTest, ListsTheNewestFirstFiltersByKindAndFollowsTheLog) {
    const ActivityRecord listed = add("list", docs);
    const ActivityRecord moved = add("move", docs + QStringLiteral("/a"), ActivityRecord::Outcome::failed);
    const ActivityRecord sent = add("transfer_send", docs + QStringLiteral("/film.mkv"));
    const ActivityRecord missing = add("root_missing", base + QStringLiteral("/usb"));
    const ActivityRecord previews =
        add("thumbnails", docs + QStringLiteral("/p.jpg"), ActivityRecord::Outcome::deferred);

    ActivityViewModel model;
    EXPECT_EQ(model.logFolder(), base + QStringLiteral("/user/state/quillbox"));
    EXPECT_EQ(model.count(), 5);
    // Previews are left out of the recent list and of "All": they have a filter of their own.
    EXPECT_EQ(valuesOf(model.recent(), "id"), (QStringList{missing.id, sent.id, moved.id, listed.id}));
    EXPECT_EQ(valuesOf(model.items(), "id").size(), 4);
    const QVariantMap failed = model.recent()[2].toMap();
    EXPECT_EQ(failed.value("title").toString(), QStringLiteral("Moved"));
    EXPECT_EQ(failed.value("tone").toString(), QStringLiteral("error"));
    EXPECT_EQ(failed.value("message").toString(), QStringLiteral("Disk full"));

    const std::pair<const char*, QStringList> filters[] = {
        {"changes", {moved.id}},     {"reads", {listed.id}},
        {"transfers", {sent.id}},    {"folders", {missing.id}},
        {"previews", {previews.id}}, {"all", {missing.id, sent.id, moved.id, listed.id}},
    };
    for (const auto& [filter, ids] : filters) {
        model.setFilter(QString::fromLatin1(filter));
        EXPECT_EQ(valuesOf(model.items(), "id"), ids) << filter;
    }
    EXPECT_EQ(model.filters().size(), 6);
    model.setFilter(QStringLiteral("previews"));
    EXPECT_EQ(model.items()[0].toMap().value("tone").toString(), QStringLiteral("orange"));
    model.setFilter(QStringLiteral("all"));

    // Another program appends: the new record shows without a call.
    QSignalSpy changed(&model, &ActivityViewModel::activityChanged);
    const ActivityRecord created = add("mkdir", docs + QStringLiteral("/new"));
    ASSERT_TRUE(spinUntil([&] { return model.count() == 6; }, 15s));
    EXPECT_EQ(model.recent()[0].toMap().value("id").toString(), created.id);
    EXPECT_GE(changed.count(), 1);
}

TEST_F(ActivityViewModelTest, ShowInFolderShowsTheItemOrItsFolderWhenItIsGone) {
    writeFile(docs + QStringLiteral("/here.txt"));
    const ActivityRecord here = add("list", docs + QStringLiteral("/here.txt"));
    const ActivityRecord gone = add("delete", docs + QStringLiteral("/sub/gone.txt"));
    // Built by hand because add() can't set a target. The source is gone but the target exists, so
    // the target is the path to show.
    ActivityRecord copied = ActivityRecord::now(QStringLiteral("copy"));
    copied.path = docs + QStringLiteral("/gone2.txt");
    copied.target = docs + QStringLiteral("/here.txt");
    activityLog().append(copied);
    // A scan record with no path, so there is neither an item nor a parent folder to fall back on.
    const ActivityRecord scan = add("scan", QString());

    ActivityViewModel model;
    QStringList shown;
    model.setShowInFolder([&shown](const QString& path) { shown.append(path); });
    for (const ActivityRecord& record : {here, gone, copied, scan}) {
        model.showInFolder(record.id);
    }
    model.showInFolder(QStringLiteral("no-such-id"));
    // Five calls give three paths: the existing file, the parent of the deleted one and the copy's
    // target. The scan and the unknown id must not reach the handler at all.
    EXPECT_EQ(shown, (QStringList{docs + QStringLiteral("/here.txt"), docs + QStringLiteral("/sub"),
                                  docs + QStringLiteral("/here.txt")}));
    EXPECT_TRUE(valuesOf(model.recent(), "path").contains(QString())) << "a full scan has nothing to show";
}

// A deletion still in the trash is restored through the trash, inside the shared folders; after
// that it is no longer offered, and the restore is in the log.
TEST_F(ActivityViewModelTest, RestoresADeletionThatIsStillInTheTrash) {
    storePairing({docs});
    AgentController& c = ready();
    const QString file = docs + QStringLiteral("/notes.txt");
    writeFile(file, "notes");
    auto sandbox = std::make_shared<const Sandbox>(QStringList{docs});
    FolderTrash trash(sandbox);
    ActivityRecord deleted = ActivityRecord::now(QStringLiteral("delete"));
    deleted.path = file;
    // trashedAs ties the log record to its entry in the trash. The file has really been moved by
    // now, so the later content check proves that it came back.
    deleted.trashedAs = await(trash.moveToTrash(sandbox->resolveChild(file)));
    activityLog().append(deleted);
    // A deletion outside the shared folders is never put back from here.
    ActivityRecord outside = ActivityRecord::now(QStringLiteral("delete"));
    outside.path = base + QStringLiteral("/elsewhere/x.txt");
    activityLog().append(outside);

    ActivityViewModel model;
    model.setController(&c);
    QSignalSpy messages(&model, &ActivityViewModel::message);
    // The outside deletion was appended last and so sits at index 0, which leaves the restorable
    // one at index 1.
    ASSERT_TRUE(model.recent()[1].toMap().value("canRestore").toBool());
    EXPECT_FALSE(model.recent()[0].toMap().value("canRestore").toBool()) << "not in a shared folder";

    // The refused restore runs first and is waited for, so messages[0] is surely its answer and
    // messages[1] that of the good one.
    model.restore(outside.id);
    ASSERT_TRUE(spinUntil([&] { return messages.count() == 1; }));
    EXPECT_TRUE(messages[0][0].toString().startsWith(QStringLiteral("Couldn't restore it: ")))
        << messages[0][0].toString().toStdString();

    model.restore(deleted.id);
    ASSERT_TRUE(spinUntil([&] { return messages.count() == 2; }));
    EXPECT_EQ(messages[1][0].toString(), QStringLiteral("Restored: ") + file);
    EXPECT_EQ(readFile(file), QByteArray("notes"));
    // The message doesn't prove that the model has read the new log entry, hence a wait of its own
    // before looking at index 0.
    ASSERT_TRUE(spinUntil([&] { return model.count() == 4; }));
    const QVariantMap restored = model.recent()[0].toMap();
    EXPECT_EQ(restored.value("title").toString(), QStringLiteral("Restored (on this computer)"));
    // Goes through the whole list, so it also covers the original deletion, whose trash entry is
    // used up, and the restore's own record.
    for (const QVariant& item : model.items()) {
        EXPECT_FALSE(item.toMap().value("canRestore").toBool())
            << item.toMap().value("title").toString().toStdString() << " "
            << item.toMap().value("detail").toString().toStdString();
    }
}

TEST_F(ActivityViewModelTest, PreviewsOfOneMinuteMakeOneLine) {
    const QDateTime minute = QDateTime(QDate(2026, 5, 1), QTime(14, 2)).toUTC();
    // A failure has no count and is a line of its own.
    const auto previews = [&](int second, std::optional<std::int64_t> count) {
        ActivityRecord record = ActivityRecord::now(QStringLiteral("thumbnails"));
        record.at = minute.addSecs(second);
        record.previews = count;
        record.outcome = count ? ActivityRecord::Outcome::done : ActivityRecord::Outcome::failed;
        activityLog().append(record);
        return record;
    };
    previews(1, 4);
    previews(20, 2);
    const ActivityRecord failed = previews(30, std::nullopt);
    previews(59, 1);
    previews(70, 5); // the next minute
    const ActivityRecord last = previews(80, 1);

    ActivityViewModel model;
    model.setFilter(QStringLiteral("previews"));
    EXPECT_EQ(valuesOf(model.items(), "title"),
              (QStringList{"Made previews of 6 pictures", "Made a preview of 1 picture", "Made previews",
                           "Made previews of 6 pictures"}));
    EXPECT_EQ(valuesOf(model.items(), "id")[0], last.id);
    EXPECT_EQ(valuesOf(model.items(), "id")[2], failed.id);
}

TEST(ActivityWords, EveryKindHasAKnownIconAndAFilterGroup) {
    for (const char* kind : {"list", "thumbnails", "diagnostics", "mkdir", "rename", "move", "copy", "delete",
                             "restore", "prune", "transfer_send", "transfer_receive", "scan", "root_missing",
                             "root_back", "something_new"}) {
        const ActivityWords words = activityWords(ActivityRecord::now(QString::fromLatin1(kind)));
        EXPECT_FALSE(Icons::glyph(words.icon).isEmpty()) << kind;
        EXPECT_TRUE(
            QStringList({"changes", "reads", "transfers", "folders", "previews"}).contains(words.group))
            << kind;
    }
    ActivityRecord sent = ActivityRecord::now(QStringLiteral("transfer_send"));
    sent.path = QStringLiteral("/d/film.mkv");
    sent.bytes = 1'536'000;
    EXPECT_EQ(activityWords(sent).detail, QStringLiteral("/d/film.mkv (1.5 MB)"));
    ActivityRecord previews = ActivityRecord::now(QStringLiteral("thumbnails"));
    previews.previews = 1;
    EXPECT_EQ(activityWords(previews).title, QStringLiteral("Made a preview of 1 picture"));
    ActivityRecord scan = ActivityRecord::now(QStringLiteral("scan"));
    scan.items = 2;
    EXPECT_EQ(activityWords(scan).title + ' ' + activityWords(scan).detail,
              QStringLiteral("Scanned all shared folders 2 items"));
}

} // namespace
