#include "devserver/database.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace pellomar::devserver {

namespace {

// The layout of the tables; user_version says which one a file holds.
constexpr int schemaVersion = 2;

// The size of the log from which an idle database folds it back, how long it must have been idle,
// and the size at which the log is folded back at once.
constexpr std::int64_t idleCheckpointBytes = std::int64_t{4} << 20;
constexpr auto idleBeforeCheckpoint = std::chrono::milliseconds(250);
constexpr std::int64_t urgentCheckpointBytes = std::int64_t{256} << 20;

constexpr const char* schema[] = {
    // Paired devices, in pairing order (rowid). Tokens are kept only as digests.
    "CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, name TEXT NOT NULL, platform TEXT NOT NULL, "
    "agent_version TEXT NOT NULL, hardware_key TEXT, token_digest TEXT NOT NULL, paired_at INTEGER NOT NULL, "
    "last_seen_at INTEGER, last_heartbeat_at INTEGER, free_bytes INTEGER NOT NULL, "
    "total_bytes INTEGER NOT NULL, roots TEXT NOT NULL, revoked INTEGER NOT NULL)",
    // Pairing codes by their digest, and the device that used each.
    "CREATE TABLE IF NOT EXISTS pairing_codes (digest TEXT PRIMARY KEY, expires_at INTEGER NOT NULL, "
    "used_at INTEGER, device TEXT)",
    // Every command and its outcome, in the order they were queued (rowid).
    "CREATE TABLE IF NOT EXISTS commands (id TEXT PRIMARY KEY, device TEXT NOT NULL, type TEXT NOT NULL, "
    "payload TEXT NOT NULL, subject TEXT, transfer_id TEXT, state TEXT NOT NULL, created_at INTEGER NOT "
    "NULL, "
    "delivered_at INTEGER, finished_at INTEGER, deliveries INTEGER NOT NULL, deferrals INTEGER NOT NULL, "
    "result TEXT, error TEXT)",
    "CREATE INDEX IF NOT EXISTS commands_by_device ON commands (device)",
    // The index: one row per entry, the entry as the device sent it.
    "CREATE TABLE IF NOT EXISTS entries (device TEXT NOT NULL, path TEXT NOT NULL, parent TEXT, "
    "name_key TEXT NOT NULL, is_folder INTEGER NOT NULL, written_by INTEGER NOT NULL, entry TEXT NOT NULL, "
    "PRIMARY KEY (device, path)) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS entries_by_parent ON entries (device, parent)",
    // When each scan started, for scans whose identifier carries no time.
    "CREATE TABLE IF NOT EXISTS scans (device TEXT NOT NULL, scan_id TEXT NOT NULL, start INTEGER NOT NULL, "
    "last_use INTEGER NOT NULL, PRIMARY KEY (device, scan_id)) WITHOUT ROWID",
    // What the devices' delete commands put in their trash, newest last (rowid).
    "CREATE TABLE IF NOT EXISTS trash (id TEXT PRIMARY KEY, device TEXT NOT NULL, path TEXT NOT NULL, "
    "name TEXT NOT NULL, is_folder INTEGER NOT NULL, size_bytes INTEGER NOT NULL, trashed_as TEXT, "
    "deleted_at INTEGER NOT NULL, restoring TEXT, modified_at TEXT)",
    "CREATE INDEX IF NOT EXISTS trash_by_device ON trash (device)",
    // What happened to a device besides its commands.
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL, "
    "at INTEGER NOT NULL, kind TEXT NOT NULL, text TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS events_by_device ON events (device, id)",
};

std::atomic<int> connectionCount{0};

[[noreturn]] void fail(const std::string& what, const QSqlError& error) {
    throw DatabaseError(what + ": " + error.text().toStdString());
}

// The file exists before SQLite opens it, readable by its owner only; SQLite gives its journal
// files the same permissions.
void makePrivateFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw DatabaseError("Could not open the database " + file.string() + ": " +
                            std::system_category().message(errno));
    }
    ::close(fd);
}

} // namespace

Query::Query(sqlite3* database, const char* text) : database_(database) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database_, text, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw DatabaseError(std::string("Could not prepare \"") + text + "\": " + sqlite3_errmsg(database_));
    }
    statement_.reset(statement);
}

void Query::Finalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

int Query::_slot() {
    if (bound_ == 0) {
        sqlite3_reset(statement_.get()); // the values of the previous run may still be in use
    }
    return ++bound_;
}

void Query::_bound(int result) const {
    if (result != SQLITE_OK) {
        throw DatabaseError("Could not bind value " + std::to_string(bound_) + " of \"" +
                            sqlite3_sql(statement_.get()) + "\": " + sqlite3_errstr(result));
    }
}

Query& Query::bind(const std::string& value) {
    const int slot = _slot();
    _bound(sqlite3_bind_text64(statement_.get(), slot, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8));
    return *this;
}

Query& Query::bindInPlace(std::string_view value) {
    const int slot = _slot();
    _bound(
        sqlite3_bind_text64(statement_.get(), slot, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

Query& Query::bindInPlace(const std::optional<std::string_view>& value) {
    return value ? bindInPlace(*value) : bind(nullptr);
}

Query& Query::bind(std::int64_t value) {
    const int slot = _slot();
    _bound(sqlite3_bind_int64(statement_.get(), slot, value));
    return *this;
}

Query& Query::bind(const std::optional<std::string>& value) {
    return value ? bind(*value) : bind(nullptr);
}

Query& Query::bind(const std::optional<std::int64_t>& value) {
    return value ? bind(*value) : bind(nullptr);
}

Query& Query::bind(std::nullptr_t) {
    const int slot = _slot();
    _bound(sqlite3_bind_null(statement_.get(), slot));
    return *this;
}

bool Query::_step() {
    const int result = sqlite3_step(statement_.get());
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    const std::string message = sqlite3_errmsg(database_);
    sqlite3_reset(statement_.get());
    throw DatabaseError("Could not run \"" + std::string(sqlite3_sql(statement_.get())) + "\": " + message);
}

Query& Query::run() {
    bound_ = 0;
    row_ = false;
    fresh_ = false;
    sqlite3_reset(statement_.get());
    row_ = _step();
    fresh_ = true;
    return *this;
}

void Query::reset() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    bound_ = 0;
    row_ = false;
    fresh_ = false;
}

bool Query::next() {
    if (fresh_) {
        fresh_ = false;
    } else if (row_) {
        row_ = _step();
    }
    return row_;
}

std::int64_t Query::changes() const {
    return sqlite3_changes64(database_);
}

std::string Query::text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
                : std::string();
}

std::string_view Query::view(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    return text ? std::string_view(text,
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
                : std::string_view();
}

std::optional<std::string> Query::optionalText(int column) const {
    if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return text(column);
}

std::int64_t Query::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

std::optional<std::int64_t> Query::optionalInteger(int column) const {
    if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return integer(column);
}

Connection::Connection(QSqlDatabase database) : database_(std::move(database)), handle_(nullptr) {
    const QVariant handle = database_.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        handle_ = *static_cast<sqlite3* const*>(handle.constData());
    }
    if (!handle_) {
        throw DatabaseError("Qt SQL gave no SQLite connection");
    }
}

Query& Connection::kept(const char* text) {
    auto found = kept_.find(std::string_view(text));
    if (found == kept_.end()) {
        Query query(handle_, text);
        const std::string_view key = sqlite3_sql(query.statement_.get());
        found = kept_.emplace(key, std::move(query)).first;
    }
    Query& query = found->second;
    if (std::find(used_.begin(), used_.end(), &query) == used_.end()) {
        used_.push_back(&query);
    }
    return query;
}

void Connection::resetKept() {
    for (Query* query : used_) {
        query->reset();
    }
    used_.clear();
}

void Connection::exec(std::initializer_list<const char*> statements) const {
    for (const char* statement : statements) {
        char* error = nullptr;
        if (sqlite3_exec(handle_, statement, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : sqlite3_errmsg(handle_);
            sqlite3_free(error);
            throw DatabaseError(std::string("Could not run \"") + statement + "\": " + message);
        }
    }
}

Database::Database(const std::filesystem::path& file)
    : name_("pellomar_devserver_" + std::to_string(++connectionCount)) {
    std::promise<void> opened;
    std::future<void> ready = opened.get_future();
    thread_ = std::thread([this, file, &opened] { _serve(file, opened); });
    try {
        ready.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

Database::~Database() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

int Database::_onCommit(void* self, sqlite3*, const char*, int frames) {
    auto* database = static_cast<Database*>(self);
    database->logFrames_ = frames;
    if (frames * database->pageBytes_ >= urgentCheckpointBytes) {
        database->_checkpoint();
    }
    return SQLITE_OK;
}

void Database::_checkpoint() {
    int logged = 0;
    int folded = 0;
    // Passive: it never waits for other connections; what it cannot fold back now stays for the next.
    if (sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged,
                                  &folded) == SQLITE_OK) {
        ++checkpoints_;
        logFrames_ = logged - folded;
    } else {
        logFrames_ = 0; // tried again after the next commit
    }
}

void Database::_post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Database::_serve(const std::filesystem::path& file, std::promise<void>& opened) {
    // SQLite keeps statistics of its memory, which the server never reads, behind a lock that every
    // allocation takes; they are turned off before SQLite starts (once it runs, it refuses, and keeps
    // them).
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    const QString name = QString::fromStdString(name_);
    try {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
            throw DatabaseError("Qt SQL has no SQLite driver (install libqt6sql6-sqlite)");
        }
        if (!file.empty()) {
            makePrivateFile(file);
        }
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(file.empty() ? QStringLiteral(":memory:")
                                              : QString::fromStdString(file.string()));
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!database.open()) {
            fail("Could not open the database " + file.string(), database.lastError());
        }
        connection_.emplace(database);
        std::int64_t found = 0;
        {
            Query version = connection_->query("PRAGMA user_version");
            found = version.run().next() ? version.integer(0) : 0;
        } // a statement that is still open keeps a transaction open
        if (found > schemaVersion) {
            throw DatabaseError("The database " + file.string() + " was made by a newer pellomar_devserver");
        }
        if (!file.empty()) {
            // A commit is durable once the log is synced at a checkpoint; a crash of the server loses
            // nothing, a power loss at most the last commits, and neither corrupts the file. The
            // checkpoints are the server's own (see _onCommit and the loop below): SQLite's would run
            // every 4 MB, each holding up the write that crossed the mark while the disk syncs.
            // Pages of 32 kB rather than 4 kB (for a new file; one made before keeps its size): a full
            // scan's batch of a thousand entries lands in far fewer pages of the entries' two trees,
            // which each commit writes to the log whole.
            connection_->exec({"PRAGMA page_size = 32768", "PRAGMA journal_mode = WAL",
                               "PRAGMA synchronous = NORMAL", "PRAGMA journal_size_limit = 33554432"});
            Query pageSize = connection_->query("PRAGMA page_size");
            pageBytes_ = pageSize.run().next() ? pageSize.integer(0) : pageBytes_;
            sqlite3_wal_hook(connection_->handle(), &Database::_onCommit, this);
        }
        connection_->exec({"BEGIN IMMEDIATE"});
        for (const char* statement : schema) {
            connection_->exec({statement});
        }
        if (found == 1) {
            // Layout 1 did not keep the deleted item's modification time.
            connection_->exec({"ALTER TABLE trash ADD COLUMN modified_at TEXT"});
        }
        connection_->exec({"PRAGMA user_version = 2", "COMMIT"});
        static_assert(schemaVersion == 2, "add the steps from the previous layout");
        opened.set_value();
    } catch (...) {
        connection_.reset();
        QSqlDatabase::removeDatabase(name);
        opened.set_exception(std::current_exception());
        return;
    }

    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            const auto due = [this] { return stopping_ || !tasks_.empty(); };
            if (logFrames_ * pageBytes_ >= idleCheckpointBytes) {
                if (!wake_.wait_for(lock, idleBeforeCheckpoint, due)) {
                    lock.unlock();
                    _checkpoint();
                    continue;
                }
            } else {
                wake_.wait(lock, due);
            }
            if (tasks_.empty()) {
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        connection_->resetKept();
    }
    connection_.reset();
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

} // namespace pellomar::devserver
