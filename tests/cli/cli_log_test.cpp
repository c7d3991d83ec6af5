// "quillbox_cli log" as a program, reading the activity log that this test process appends to
// at the same time.
#include "activity/activity_log.h"
#include "cli/cli_commands.h"

#include "support/event_loop.h"
#include "support/printers.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace std::chrono_literals;

namespace {

// Starts the real program as a separate process and points its user folders at a temporary home,
// while log() writes to the same activity log from this process.
class CliLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        // Only the child gets this environment; the test process keeps its own. log() therefore
        // names its folder outright, and "state/quillbox" there must match what the program
        // derives from this variable.
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    }

    ActivityLog log(std::int64_t cap = ActivityLog::defaultCap) const {
        return ActivityLog(home.filePath(QStringLiteral("state/quillbox")), cap);
    }

    // The caller owns the process, so the follow test can keep it running. ASSERT needs a function
    // that returns void, which is why the start is separate from run().
    void start(QProcess& process, const QStringList& arguments) const {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLBOX_CLI_PROGRAM), QStringList{QStringLiteral("log")} + arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    // The standard output of a "quillbox_cli log" that ends by itself.
    QString run(const QStringList& arguments, int* code = nullptr) const {
        QProcess process;
        start(process, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        if (code) {
            *code = process.exitCode();
        }
        // Errors come after the normal output in one string. An exact comparison thus also shows
        // that a successful command printed no error.
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    }

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// ActivityRecord::now supplies the id and the other fields; only path and time are replaced. The
// default time is taken anew at each call.
ActivityRecord record(const char* kind, const QString& path, QDateTime at = QDateTime::currentDateTimeUtc()) {
    ActivityRecord made = ActivityRecord::now(QString::fromLatin1(kind));
    made.path = path;
    made.at = at;
    return made;
}

TEST_F(CliLogTest, PrintsATableOrJsonLimitedByCountAndTime) {
    EXPECT_EQ(run({}), QStringLiteral("Nothing recorded yet.\n"));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Ages of three days, ten minutes and one minute, so that each filter below cuts at a
    // different place. They are appended from oldest to newest.
    ActivityRecord old = record("list", QStringLiteral("/srv/docs"), now.addDays(-3));
    ActivityRecord deleted = record("delete", QStringLiteral("/srv/docs/a.txt"), now.addSecs(-600));
    ActivityRecord failed = record("move", QStringLiteral("/srv/docs/b"), now.addSecs(-60));
    failed.target = QStringLiteral("/srv/docs/c");
    failed.outcome = ActivityRecord::Outcome::failed;
    failed.message = QStringLiteral("Destination already exists: /srv/docs/c");
    for (const ActivityRecord& r : {old, deleted, failed}) {
        log().append(r);
    }

    // Records carry UTC, while the table shows local time.
    const auto local = [](const ActivityRecord& r) {
        return r.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // Covers three forms of a row: a plain one, a deletion with the command that restores it, and
    // a failed move with its target and reason.
    EXPECT_EQ(run({}),
              QStringLiteral("Time                 Id        Result    What\n") + local(old) + "  " + old.id +
                  "  done      Listed folder: /srv/docs\n" + local(deleted) + "  " + deleted.id +
                  "  done      Deleted: /srv/docs/a.txt (restore with: quillbox_cli restore " + deleted.id +
                  ")\n" + local(failed) + "  " + failed.id +
                  "  failed    Moved: /srv/docs/b → /srv/docs/c — Destination already exists: /srv/docs/c\n");

    // -n 2 keeps the newest two records but still prints the older of them first.
    const QString json = run({QStringLiteral("--json"), QStringLiteral("-n"), QStringLiteral("2")});
    EXPECT_EQ(json, QString::fromStdString(deleted.toJson().dump() + "\n" + failed.toJson().dump() + "\n"));
    EXPECT_EQ(run({QStringLiteral("--json"), QStringLiteral("--since"), QStringLiteral("5m")}),
              QString::fromStdString(failed.toJson().dump() + "\n"));
    // A bare date counts from the start of that local day. The day after the oldest record leaves
    // the deletion and the move, and -n 1 then keeps only the move, so both limits apply together.
    const QString day = old.at.toLocalTime().date().addDays(1).toString(Qt::ISODate);
    EXPECT_EQ(run({QStringLiteral("--json"), QStringLiteral("--since"), day, QStringLiteral("-n"),
                   QStringLiteral("1")}),
              QString::fromStdString(failed.toJson().dump() + "\n"));

    int code = 0;
    EXPECT_TRUE(run({QStringLiteral("--since"), QStringLiteral("yesterday")}, &code)
                    .startsWith("--since needs a time"));
    EXPECT_EQ(code, cli_exit::usage);
}

// --follow prints what another process appends, also across rotations of the file, each record
// once and in order.
TEST_F(CliLogTest, FollowPrintsNewRecordsAcrossRotations) {
    const ActivityRecord first = record("scan", QString());
    log().append(first);
    QProcess follower;
    start(follower, {QStringLiteral("--json"), QStringLiteral("--follow")});
    QByteArray printed;
    const auto printedLines = [&] {
        printed += follower.readAllStandardOutput();
        // Each record ends with one line break, so this counts complete records even when a read
        // stops in the middle of one.
        return printed.count('\n');
    };
    // Seeing the first record proves that the follower is up and reading before the file starts to
    // rotate under it.
    ASSERT_TRUE(test::spinUntil([&] { return printedLines() >= 1; }, 60s));

    // The size of one stored line with its line break. The folder numbers below are padded to two
    // digits, so their lines have the same length as this sample.
    const qsizetype line = record("mkdir", QStringLiteral("/srv/docs/folder 00")).toJson().dump().size() + 1;
    const ActivityLog small = log(line * 6); // rotated twice by the appends below
    QByteArray expected = QByteArray::fromStdString(first.toJson().dump()) + '\n';
    for (int n = 0; n < 12; ++n) {
        const ActivityRecord next =
            record("mkdir", QStringLiteral("/srv/docs/folder %1").arg(n, 2, 10, QLatin1Char('0')));
        small.append(next);
        expected += QByteArray::fromStdString(next.toJson().dump()) + '\n';
    }
    // Makes sure that a rotation really took place; otherwise the test would pass without trying
    // what it is for.
    EXPECT_TRUE(QFile::exists(small.oldFile()));
    // One record from before the follower started and twelve appended while it ran. The comparison
    // below then catches a lost, repeated or misplaced line.
    ASSERT_TRUE(test::spinUntil([&] { return printedLines() >= 13; }, 60s)) << printed.toStdString();
    EXPECT_EQ(printed, expected);
    // Following does not end by itself. Waiting after the kill makes sure that the process is gone
    // before its QProcess and the temporary home are destroyed.
    follower.kill();
    follower.waitForFinished();
}

} // namespace
