#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillbox {

// One thing the agent did on this computer: a command of the server, a full scan, a shared folder
// that went missing or came back, or a restore the user asked for here. Holds paths and counts,
// never file contents and never the token.
struct ActivityRecord {
    enum class Outcome { done, deferred, failed };

    QString id;   // stable and unique: what "quillbox_cli restore" names
    QDateTime at; // UTC
    // The command's type ("delete", "transfer_send", ...), or "scan", "root_missing", "root_back".
    QString kind;
    bool local = false; // asked for on this computer rather than by the server
    Outcome outcome = Outcome::done;
    QString path;                         // the item acted on (the source of a move or copy)
    QString target;                       // where it went, for moves, copies, renames, restores and downloads
    QString message;                      // why it failed or waits
    std::optional<std::int64_t> bytes;    // transfers
    std::optional<std::int64_t> previews; // "thumbnails": how many were made
    std::optional<std::int64_t> items;    // scans: how many items were indexed
    QString trashedAs;                    // deletions into a folder trash: the entry a restore names

    // A record of now with a fresh id.
    static ActivityRecord now(QString kind);
    static QString newId();

    Json toJson() const;
    // Absent for anything that is not a record (a torn or damaged line).
    static std::optional<ActivityRecord> fromJson(const Json& object);

    static QString outcomeName(Outcome outcome);
};

// Where the engine reports what it did; tests and the programs put in their own.
class ActivityRecorder {
public:
    virtual ~ActivityRecorder() = default;
    // Never raises: a record that cannot be kept never fails the work it describes.
    virtual void record(const ActivityRecord& record) = 0;

protected:
    ActivityRecorder() = default;
    ActivityRecorder(const ActivityRecorder&) = default;
    ActivityRecorder& operator=(const ActivityRecorder&) = default;
};

// Passes each record on to another recorder, then to an observer (the tray's last action).
class ObservedActivity final : public ActivityRecorder {
public:
    ObservedActivity(std::shared_ptr<ActivityRecorder> inner,
                     std::function<void(const ActivityRecord&)> observer)
        : inner_(std::move(inner)), observer_(std::move(observer)) {}
    void record(const ActivityRecord& record) override {
        inner_->record(record);
        observer_(record);
    }

private:
    std::shared_ptr<ActivityRecorder> inner_;
    std::function<void(const ActivityRecord&)> observer_;
};

// The activity log on disk: one JSON object per line in "activity.jsonl" (mode 0600, in a folder
// of mode 0700), each appended with one write, so that the window program and the background
// program may both append and anybody may read while they do. When a record would take the file
// past the cap, the file becomes "activity.jsonl.1" (replacing the older one) under a named lock
// and a new file starts; a writer that still had the old file open wrote into ".1", which is read
// too, so no record is lost.
class ActivityLog final : public ActivityRecorder {
public:
    static constexpr std::int64_t defaultCap = 4 * 1024 * 1024;

    // Linux: $XDG_STATE_HOME (default ~/.local/state) + "/quillbox".
    // Windows: %LOCALAPPDATA% + "\Quillbox".
    static QString defaultDir();

    explicit ActivityLog(QString dir = defaultDir(), std::int64_t cap = defaultCap);

    const QString& dir() const noexcept { return dir_; }
    QString file() const;    // "activity.jsonl"
    QString oldFile() const; // "activity.jsonl.1"

    // Appends a record; failures are dropped with a warning.
    void record(const ActivityRecord& record) override;
    // Appends a record; raises FileSystemError.
    void append(const ActivityRecord& record) const;

private:
    void _rotateIfFull(std::int64_t adding) const;

    QString dir_;
    std::int64_t cap_;
};

// Reads an activity log while others append to it: first everything there is (the old file, then
// the current one, oldest first), then, on each readNew, what was appended since, also across a
// rotation. Lines that are not records (one torn by a power loss, a damaged one) are skipped; a
// last line without its end is left until it is complete.
class ActivityReader {
public:
    explicit ActivityReader(const ActivityLog& log);

    std::vector<ActivityRecord> readAll();
    std::vector<ActivityRecord> readNew();

private:
    bool _sameFileAtPath();
    void _openCurrent();
    void _take(std::vector<ActivityRecord>& into);

    QString file_;
    QString oldFile_;
    std::unique_ptr<QFile> current_;
    QByteArray firstLine_; // of the open file: tells whether the path still names it
    QByteArray pending_;   // the start of a line not yet complete
};

// Every record of both files, oldest first (ActivityReader::readAll).
std::vector<ActivityRecord> readActivity(const ActivityLog& log);

// The lines of a piece of a log: complete lines parsed (those that are not records skipped), the
// unfinished end left in `rest`.
std::vector<ActivityRecord> parseActivityLines(const QByteArray& bytes, QByteArray* rest);

} // namespace quillbox
