#include "ui/transfers_view_model.h"

#include "ui/support/controller_fixture.h"

#include "platform/service_requests.h"
#include "settings/named_mutex.h"

#include "support/event_loop.h"
#include "support/files.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

using Direction = TransferRecord::Direction;
using State = TransferRecord::State;

TransferRecord record(Direction direction, State state, std::int64_t total, std::int64_t done,
                      std::int64_t speed = 0, QString error = {}) {
    TransferRecord made{
        QStringLiteral("t1"), QStringLiteral("sunset.jpg"), direction, state, total, done, speed,
        std::move(error)};
    made.startedAt = QDateTime(QDate(2027, 1, 4), QTime(14, 30));
    if (state != State::running) {
        made.endedAt = QDateTime(QDate(2027, 1, 4), QTime(14, 32));
    }
    return made;
}

// Each kind of line in the dashboard's decimal units, the speed once it is known.
TEST(TransfersViewModelTable, EachRecordBecomesItsLine) {
    const struct {
        const char* what;
        TransferRecord record;
        QString icon, direction, size;
        double progress;
        QString detail;
        bool running;
    } rows[] = {
        {"receiving, speed not known yet", record(Direction::received, State::running, 5'500'000, 0),
         QStringLiteral("download"), QStringLiteral("From the dashboard"), QStringLiteral("5.5 MB"), 0.0,
         QStringLiteral("Receiving · 0 bytes of 5.5 MB"), true},
        {"receiving", record(Direction::received, State::running, 5'500'000, 2'200'000, 1'200'000),
         QStringLiteral("download"), QStringLiteral("From the dashboard"), QStringLiteral("5.5 MB"), 0.4,
         QStringLiteral("Receiving · 2.2 MB of 5.5 MB · 1.2 MB/s"), true},
        {"sending", record(Direction::sent, State::running, 2'000'000'000, 500'000'000, 12'000'000),
         QStringLiteral("upload"), QStringLiteral("To the dashboard"), QStringLiteral("2.0 GB"), 0.25,
         QStringLiteral("Sending · 500 MB of 2.0 GB · 12 MB/s"), true},
        {"received", record(Direction::received, State::done, 5'500'000, 5'500'000),
         QStringLiteral("download"), QStringLiteral("From the dashboard"), QStringLiteral("5.5 MB"), 1.0,
         QStringLiteral("Received at 14:32"), false},
        {"sent, empty", record(Direction::sent, State::done, 0, 0), QStringLiteral("upload"),
         QStringLiteral("To the dashboard"), QStringLiteral("0 bytes"), 1.0, QStringLiteral("Sent at 14:32"),
         false},
        {"not received",
         record(Direction::received, State::failed, 5'500'000, 1'000'000, 0,
                QStringLiteral("Not enough space on the disk for sunset.jpg (needs 5.5 MB, 1.0 MB free)")),
         QStringLiteral("download"), QStringLiteral("From the dashboard"), QStringLiteral("5.5 MB"),
         1.0 / 5.5,
         QStringLiteral(
             "Not received: Not enough space on the disk for sunset.jpg (needs 5.5 MB, 1.0 MB free)"),
         false},
        {"not sent, no reason", record(Direction::sent, State::failed, 10, 0), QStringLiteral("upload"),
         QStringLiteral("To the dashboard"), QStringLiteral("10 bytes"), 0.0, QStringLiteral("Not sent"),
         false},
        {"cancelled", record(Direction::sent, State::cancelled, 5'500'000, 2'000'000),
         QStringLiteral("upload"), QStringLiteral("To the dashboard"), QStringLiteral("5.5 MB"), 2.0 / 5.5,
         QStringLiteral("Cancelled at 14:32 · 2.0 MB of 5.5 MB"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TransfersViewModel::Row shown = TransfersViewModel::rowFor(row.record);
        EXPECT_EQ(shown.id, QStringLiteral("t1"));
        EXPECT_EQ(shown.name, QStringLiteral("sunset.jpg"));
        EXPECT_EQ(shown.icon, row.icon);
        EXPECT_EQ(shown.direction, row.direction);
        EXPECT_EQ(shown.size, row.size);
        EXPECT_DOUBLE_EQ(shown.progress, row.progress);
        EXPECT_EQ(shown.detail, row.detail);
        EXPECT_EQ(shown.running, row.running);
    }
}

class TransfersViewModelTest : public ControllerFixture {};

// In background mode the list is the background program's, from its status file, and a cancel
// reaches it over its socket.
TEST_F(TransfersViewModelTest, TheBackgroundProgramsTransfersAreShownAndCancelledThere) {
    storePairing({docs});
    ServiceSnapshot snapshot{AgentStatus{AgentState::online}, {}};
    snapshot.transfers = {record(Direction::received, State::running, 5'500'000, 2'200'000, 1'200'000),
                          record(Direction::sent, State::done, 1000, 1000)};
    snapshot.transfers[1].id = QStringLiteral("t0");
    snapshot.transfers[1].name = QStringLiteral("notes.txt");
    AgentController& c = background(snapshot);
    ASSERT_TRUE(c.runsInBackground());

    TransfersViewModel model;
    QSignalSpy changes(&model, &TransfersViewModel::changed);
    model.setController(&c);
    ASSERT_EQ(model.rows().size(), 2);
    EXPECT_FALSE(model.empty());
    const QVariantMap first = model.rows().at(0).toMap();
    EXPECT_EQ(first.value(QStringLiteral("name")).toString(), QStringLiteral("sunset.jpg"));
    EXPECT_EQ(first.value(QStringLiteral("detail")).toString(),
              QStringLiteral("Receiving · 2.2 MB of 5.5 MB · 1.2 MB/s"));
    EXPECT_TRUE(first.value(QStringLiteral("running")).toBool());
    EXPECT_EQ(model.rows().at(1).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("notes.txt"));

    QStringList asked;
    ServiceRequests requests([&](const QString& id) {
        asked.append(id);
        return id == QStringLiteral("t1");
    });
    ASSERT_TRUE(requests.listen()) << requests.failure().toStdString();
    QSignalSpy messages(&model, &TransfersViewModel::message);
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] {
        model.cancel(QStringLiteral("t1"));
        ASSERT_TRUE(spinUntil([&] { return asked.size() == 1; }));
        model.cancel(QStringLiteral("t0"));
        ASSERT_TRUE(spinUntil([&] { return messages.count() == 1; }));
    });
    EXPECT_EQ(asked, (QStringList{QStringLiteral("t1"), QStringLiteral("t0")}));
    EXPECT_EQ(
        messages[0][0].toString(),
        QStringLiteral("This transfer could not be cancelled: it has ended, or Pellomar is not running."));

    // The background program wrote what came of it: the list follows at the next read.
    snapshot.transfers[0].state = State::cancelled;
    writeFile(settings().statusFile(), QByteArray::fromStdString(snapshot.toJson().dump()));
    const qsizetype before = changes.count();
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] { await(c.pollService()); });
    EXPECT_GT(changes.count(), before);
    EXPECT_FALSE(model.rows().at(0).toMap().value(QStringLiteral("running")).toBool());
}

TEST_F(TransfersViewModelTest, WithoutTransfersTheScreenSaysSo) {
    storePairing({docs});
    AgentController& c = ready();
    TransfersViewModel model;
    model.setController(&c);
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(model.emptyText(),
              QStringLiteral("No transfers yet. Files you send to this computer or get from "
                             "it in the dashboard show here while they move."));
}

} // namespace
