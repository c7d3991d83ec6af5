#include "devserver/database.h"

#include <QSqlError>
#include <QVariant>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace pellomar::devserver {

namespace {

// The layout of the tables; user_version says which one a file holds.
constexpr int schemaVersion = 1;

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
    "deleted_at INTEGER NOT NULL, restoring TEXT)",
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

Query::Query(const QSqlDatabase& database, const char* text) : query_(database), text_(text) {
    query_.setForwardOnly(true);
    if (!query_.prepare(QString::fromUtf8(text))) {
        fail("Could not prepare \"" + text_ + "\"", query_.lastError());
    }
}

Query& Query::bind(const std::string& value) {
    query_.bindValue(bound_++, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    return *this;
}

Query& Query::bind(std::int64_t value) {
    query_.bindValue(bound_++, QVariant(static_cast<qlonglong>(value)));
    return *this;
}

Query& Query::bind(const std::optional<std::string>& value) {
    return value ? bind(*value) : bind(nullptr);
}

Query& Query::bind(const std::optional<std::int64_t>& value) {
    return value ? bind(*value) : bind(nullptr);
}

Query& Query::bind(std::nullptr_t) {
    query_.bindValue(bound_++, QVariant(QMetaType::fromType<QString>()));
    return *this;
}

Query& Query::run() {
    bound_ = 0;
    if (!query_.exec()) {
        fail("Could not run \"" + text_ + "\"", query_.lastError());
    }
    return *this;
}

bool Query::next() {
    return query_.next();
}

std::int64_t Query::changes() const {
    return query_.numRowsAffected();
}

std::string Query::text(int column) const {
    return query_.value(column).toString().toStdString();
}

std::optional<std::string> Query::optionalText(int column) const {
    if (query_.isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

std::int64_t Query::integer(int column) const {
    return query_.value(column).toLongLong();
}

std::optional<std::int64_t> Query::optionalInteger(int column) const {
    if (query_.isNull(column)) {
        return std::nullopt;
    }
    return integer(column);
}

void Connection::exec(std::initializer_list<const char*> statements) const {
    for (const char* statement : statements) {
        QSqlQuery query(database_);
        if (!query.exec(QString::fromUtf8(statement))) {
            fail(std::string("Could not run \"") + statement + "\"", query.lastError());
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

void Database::_post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Database::_serve(const std::filesystem::path& file, std::promise<void>& opened) {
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
            connection_->exec({"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"});
        }
        connection_->exec({"BEGIN IMMEDIATE"});
        for (const char* statement : schema) {
            connection_->exec({statement});
        }
        connection_->exec({"PRAGMA user_version = 1", "COMMIT"});
        static_assert(schemaVersion == 1, "add the steps from the previous layout");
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
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    connection_.reset();
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

} // namespace pellomar::devserver
