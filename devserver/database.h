#pragma once

#include <QSqlDatabase>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pellomar::devserver {

// A statement that SQLite refused, or a database that cannot be opened.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement. Values are bound in the order of the statement's placeholders; `run`
// executes it and makes it ready to be bound and run again. Texts are UTF-8 both ways.
class Query {
public:
    Query(sqlite3* database, const char* text);

    Query& bind(const std::string& value);
    Query& bind(const char* value) { return bind(std::string(value)); }
    Query& bind(std::int64_t value);
    Query& bind(int value) { return bind(static_cast<std::int64_t>(value)); }
    Query& bind(bool value) { return bind(static_cast<std::int64_t>(value ? 1 : 0)); }
    Query& bind(const std::optional<std::string>& value);
    Query& bind(const std::optional<std::int64_t>& value);
    Query& bind(std::nullptr_t);
    // Text that SQLite reads where it lies, without a copy of its own: it must stay there while the
    // statement runs with it.
    Query& bindInPlace(std::string_view value);
    Query& bindInPlace(const std::string& value) { return bindInPlace(std::string_view(value)); }
    Query& bindInPlace(const std::optional<std::string_view>& value);

    Query& run();
    bool next();
    // Ends the statement's run and clears its values.
    void reset();
    // Rows changed by the latest run.
    std::int64_t changes() const;

    std::string text(int column) const;
    // The text of a column of the current row, valid until the statement steps on.
    std::string_view view(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;

private:
    friend class Connection;

    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };

    int _slot();
    void _bound(int result) const;
    bool _step();

    sqlite3* database_;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
    int bound_ = 0;
    // `run` steps to the first row; `next` gives that row before stepping further.
    bool row_ = false;
    bool fresh_ = false;
};

// The connection, for work that runs on the database's thread. Qt SQL opens it; statements run
// through SQLite's own interface on its handle, without Qt's conversions of every value.
class Connection {
public:
    explicit Connection(QSqlDatabase database);

    Query query(const char* text) const { return Query(handle_, text); }
    // A statement prepared once and kept with the connection, for those that run with every request:
    // used like any other, one use at a time. It is reset, its values cleared, when the piece of work
    // that used it ends (resetKept).
    Query& kept(const char* text);
    void resetKept();
    // Runs statements that take no values, one after the other.
    void exec(std::initializer_list<const char*> statements) const;

    sqlite3* handle() const noexcept { return handle_; }

private:
    QSqlDatabase database_;
    sqlite3* handle_;
    // By the statement's own copy of its text; finalized before the connection closes.
    std::unordered_map<std::string_view, Query> kept_;
    std::vector<Query*> used_;
};

// The server's SQLite database, reached through Qt SQL. A connection may only be used by the thread
// that opened it, so one thread of its own runs every piece of work, one after the other; callers
// wait for their work. Write-ahead logging: a write that has returned survives a crash of the server.
// The log is folded back into the file (a checkpoint, which waits for the disk) once the database
// has had nothing to do for a moment, rather than in the middle of a burst of writes such as a full
// scan's index batches; only a log grown past 256 MB is folded back at once.
class Database {
public:
    // Opens the database file, making it (0600) and its tables when they are missing. An empty path
    // opens a private database in memory. Throws DatabaseError when it cannot.
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs `work(Connection&)` on the database's thread and gives its result; its exceptions reach
    // the caller.
    template <typename Work> auto read(Work&& work) -> std::invoke_result_t<Work&, Connection&> {
        return _call(work);
    }

    // Like read, in one transaction: committed when the work returns, rolled back when it throws.
    template <typename Work> auto write(Work&& work) -> std::invoke_result_t<Work&, Connection&> {
        return _call([&work](Connection& connection) {
            connection.exec({"BEGIN IMMEDIATE"});
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<Work&, Connection&>>) {
                    work(connection);
                    connection.exec({"COMMIT"});
                } else {
                    auto result = work(connection);
                    connection.exec({"COMMIT"});
                    return result;
                }
            } catch (...) {
                try {
                    connection.exec({"ROLLBACK"});
                } catch (const DatabaseError&) {
                    // SQLite may have rolled back by itself; the first failure is the one to report.
                }
                throw;
            }
        });
    }

    // The checkpoints run so far.
    std::int64_t checkpoints() const noexcept { return checkpoints_; }

private:
    template <typename Work> auto _call(Work&& work) -> std::invoke_result_t<Work&, Connection&> {
        using Result = std::invoke_result_t<Work&, Connection&>;
        if (std::this_thread::get_id() == thread_.get_id()) {
            return work(*connection_); // work that a piece of work started
        }
        std::packaged_task<Result()> task([&work, this] { return work(*connection_); });
        std::future<Result> future = task.get_future();
        _post([&task] { task(); });
        return future.get();
    }

    void _post(std::function<void()> task);
    void _serve(const std::filesystem::path& file, std::promise<void>& opened);
    static int _onCommit(void* self, sqlite3* handle, const char* name, int frames);
    void _checkpoint();

    std::string name_;
    std::optional<Connection> connection_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    // Frames (pages) in the log since the last checkpoint, and the page size (the database's thread
    // only).
    std::int64_t logFrames_ = 0;
    std::int64_t pageBytes_ = 4096;
    std::atomic<std::int64_t> checkpoints_{0};
    std::thread thread_;
};

} // namespace pellomar::devserver
