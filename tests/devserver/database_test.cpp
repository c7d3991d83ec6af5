#include "devserver/database.h"
#include "devserver/trash_list.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace pellomar::devserver;

namespace {

TEST(Database, AWriteThatFailsLeavesNothingBehind) {
    Database database{std::filesystem::path()};
    database.write([](Connection& connection) {
        connection.query("INSERT INTO events (device, at, kind, text) VALUES ('d', 1, 'paired', 'kept')")
            .run();
    });
    // The first insert works and the second statement throws, so the whole lambda has to be
    // undone: 'lost' must go although its own insert succeeded. The row 'kept' came from an
    // earlier write() and stays.
    EXPECT_THROW(database.write([](Connection& connection) {
        connection.query("INSERT INTO events (device, at, kind, text) VALUES ('d', 2, 'paired', 'lost')")
            .run();
        connection.query("INSERT INTO no_such_table VALUES (1)").run();
    }),
                 DatabaseError);
    const auto texts = database.read([](Connection& connection) {
        Query rows = connection.query("SELECT text FROM events ORDER BY id");
        rows.run();
        std::vector<std::string> list;
        while (rows.next()) {
            list.push_back(rows.text(0));
        }
        return list;
    });
    EXPECT_EQ(texts, std::vector<std::string>{"kept"});
}

TEST(Database, ServesManyThreadsOneAfterTheOther) {
    Database database{std::filesystem::path()};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread takes its own copy of t, since the loop changes t while the threads run; the
        // database is shared by reference and must outlive them.
        threads.emplace_back([&database, t] {
            // Built in two steps: g++ 12 at -O3 warns falsely on "d" + std::to_string(t).
            std::string device = "d";
            device += std::to_string(t);
            for (int i = 0; i < 25; ++i) {
                database.write([&](Connection& connection) {
                    connection
                        .query("INSERT INTO events (device, at, kind, text) VALUES (?, ?, 'shared', 'x')")
                        .bind(device)
                        .bind(i)
                        .run();
                });
            }
        });
    }
    // Joining first means that the count below sees every insert: 8 threads with 25 writes each
    // give 200 rows.
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::int64_t count = database.read([](Connection& connection) {
        Query rows = connection.query("SELECT count(*) FROM events");
        // -1 stands for a query without a row, so that it cannot pass for a real count.
        return rows.run().next() ? rows.integer(0) : -1;
    });
    EXPECT_EQ(count, 200);
}

TEST(Database, AFileOfTheFirstLayoutGainsTheTrashItemsTime) {
    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "state.sqlite";
    {
        Database database(file);
        database.write([](Connection& connection) {
            connection.exec({"ALTER TABLE trash DROP COLUMN modified_at",
                             "INSERT INTO trash (id, device, path, name, is_folder, size_bytes, deleted_at) "
                             "VALUES ('tra_1', 'dev', '/r/a', 'a', 0, 1, 0)",
                             "PRAGMA user_version = 1"});
        });
    }
    Database reopened(file);
    TrashList trash(reopened);
    const auto kept = trash.find("tra_1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->modifiedAt, std::nullopt);
    TrashItem item;
    item.deviceId = "dev";
    item.path = "/r/b";
    item.name = "b";
    item.modifiedAt = "2024-05-01T12:00:00.000Z";
    const std::string id = trash.add(item).id;
    EXPECT_EQ(trash.find(id)->modifiedAt, item.modifiedAt);
}

TEST(Database, RefusesAFileOfANewerServerAndOneItCannotOpen) {
    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "state.sqlite";
    {
        // The block closes this database before the same file is opened again; SQLite keeps
        // user_version in the file, so the 99 is still there.
        Database database(file);
        database.read([](Connection& connection) { connection.exec({"PRAGMA user_version = 99"}); });
    }
    try {
        Database refused(file);
        ADD_FAILURE() << "opened a newer layout";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("was made by a newer pellomar_devserver"), std::string::npos)
            << error.what();
    }
    // SQLite creates a missing file but not a missing folder.
    EXPECT_THROW(Database(std::filesystem::path(dir.path().toStdString()) / "missing" / "state.sqlite"),
                 DatabaseError);
}

// A kept statement is prepared once; the piece of work that used it leaves it reset with its values
// cleared, so that it holds nothing open in between (a statement left reading keeps a table from
// being dropped, and the log from being folded back).
TEST(Database, AKeptStatementIsPreparedOnceAndEndsWithTheWorkThatUsedIt) {
    Database database{std::filesystem::path()};
    database.write([](Connection& connection) {
        connection.exec({"CREATE TABLE scratch (x)", "INSERT INTO scratch VALUES (1), (2)"});
    });
    const Query* rows = database.read([](Connection& connection) {
        Query& kept = connection.kept("SELECT x FROM scratch");
        EXPECT_TRUE(kept.run().next()); // the second row is left unread
        connection.kept("SELECT ?").bind("value").run();
        return &kept;
    });
    database.read([&](Connection& connection) {
        EXPECT_EQ(&connection.kept("SELECT x FROM scratch"), rows);
        Query& echo = connection.kept("SELECT ?");
        ASSERT_TRUE(echo.run().next());
        EXPECT_EQ(echo.optionalText(0), std::nullopt) << "the value of its last use is gone";
    });
    EXPECT_NO_THROW(database.write([](Connection& connection) { connection.exec({"DROP TABLE scratch"}); }));
}

// A burst of writes leaves its log as it is; once the database has been idle for a moment, the log
// is folded back into the file.
TEST(Database, FoldsTheLogBackOnceIdle) {
    QTemporaryDir folder;
    Database database{std::filesystem::path(folder.filePath(QStringLiteral("state.db")).toStdString())};
    const std::string text(2000, 'x'); // each write a page of its own at least
    for (int i = 0; i < 1200; ++i) {
        database.write([&](Connection& connection) {
            connection.query("INSERT INTO events (device, at, kind, text) VALUES ('d', ?, 'shared', ?)")
                .bind(i)
                .bind(text)
                .run();
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nothing is written while waiting, as another write would end the idle time that the
    // checkpoint needs.
    while (database.checkpoints() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(database.checkpoints(), 1);
    EXPECT_EQ(database.read([](Connection& connection) {
        Query count = connection.query("SELECT count(*) FROM events");
        return count.run().next() ? count.integer(0) : -1;
    }),
              1200);
}

} // namespace
