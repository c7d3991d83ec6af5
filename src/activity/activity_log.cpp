#include "activity/activity_log.h"

#include "core/errors.h"
#include "core/json.h"
#include "settings/atomic_file.h"
#include "settings/named_mutex.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <filesystem>
#include <system_error>

namespace quillbox {

namespace {

constexpr auto fileName = "activity.jsonl";
constexpr auto rotationLock = "QuillboxActivity";

const std::pair<ActivityRecord::Outcome, const char*> outcomeNames[] = {
    {ActivityRecord::Outcome::done, "done"},
    {ActivityRecord::Outcome::deferred, "deferred"},
    {ActivityRecord::Outcome::failed, "failed"},
};

void putText(Json& object, const char* key, const QString& value) {
    if (!value.isEmpty()) {
        object[key] = toUtf8(value);
    }
}

void putCount(Json& object, const char* key, const std::optional<std::int64_t>& value) {
    if (value) {
        object[key] = *value;
    }
}

} // namespace

ActivityRecord ActivityRecord::now(QString kind) {
    ActivityRecord record;
    record.id = newId();
    record.at = QDateTime::currentDateTimeUtc();
    record.kind = std::move(kind);
    return record;
}

QString ActivityRecord::newId() {
    // Eight hex digits: short enough to type, and random enough that two records of one log
    // never share one in practice.
    return QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

QString ActivityRecord::outcomeName(Outcome outcome) {
    for (const auto& [value, name] : outcomeNames) {
        if (value == outcome) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

Json ActivityRecord::toJson() const {
    Json object = Json::object();
    object["id"] = toUtf8(id);
    object["time"] = toUtf8(at.toUTC().toString(Qt::ISODateWithMs));
    object["kind"] = toUtf8(kind);
    if (local) {
        object["local"] = true;
    }
    object["outcome"] = toUtf8(outcomeName(outcome));
    putText(object, "path", path);
    putText(object, "target", target);
    putText(object, "message", message);
    putCount(object, "bytes", bytes);
    putCount(object, "previews", previews);
    putCount(object, "items", items);
    putText(object, "trashedAs", trashedAs);
    return object;
}

std::optional<ActivityRecord> ActivityRecord::fromJson(const Json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    ActivityRecord record;
    record.id = textMember(object, "id");
    record.kind = textMember(object, "kind");
    record.at = QDateTime::fromString(textMember(object, "time"), Qt::ISODateWithMs);
    if (record.id.isEmpty() || record.kind.isEmpty() || !record.at.isValid()) {
        return std::nullopt;
    }
    record.at = record.at.toUTC();
    const QString outcome = textMember(object, "outcome");
    bool known = false;
    for (const auto& [value, name] : outcomeNames) {
        if (outcome == QLatin1String(name)) {
            record.outcome = value;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    const auto local = object.find("local");
    record.local = local != object.end() && local->is_boolean() && local->get<bool>();
    record.path = textMember(object, "path");
    record.target = textMember(object, "target");
    record.message = textMember(object, "message");
    record.bytes = integerMember(object, "bytes");
    record.previews = integerMember(object, "previews");
    record.items = integerMember(object, "items");
    record.trashedAs = textMember(object, "trashedAs");
    return record;
}

ActivityLog::ActivityLog(QString dir, std::int64_t cap) : dir_(std::move(dir)), cap_(cap) {}

QString ActivityLog::file() const {
    return QDir(dir_).filePath(QString::fromLatin1(fileName));
}

QString ActivityLog::oldFile() const {
    return file() + QStringLiteral(".1");
}

void ActivityLog::record(const ActivityRecord& record) {
    try {
        append(record);
    } catch (const std::exception& error) {
        qWarning("Could not add to the activity log: %s", error.what());
    }
}

void ActivityLog::append(const ActivityRecord& record) const {
    const QByteArray line = QByteArray::fromStdString(record.toJson().dump()) + '\n';
    if (!QDir().mkpath(dir_)) {
        throw FileSystemError(QStringLiteral("Could not make the folder"), dir_,
                              QStringLiteral("mkpath failed"));
    }
    makeFolderPrivate(dir_);
    _rotateIfFull(line.size());

    QFile out(file());
    if (!out.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw FileSystemError(QStringLiteral("Could not open"), out.fileName(), out.errorString());
    }
    // A line left torn by a power loss is ended first, so that it does not swallow this record.
    QByteArray bytes = line;
    if (const qint64 size = out.size(); size > 0 && out.seek(size - 1)) {
        char last = '\n';
        if (out.getChar(&last) && last != '\n') {
            bytes.prepend('\n');
        }
    }
    // One write: appends of several processes never interleave within a line.
    if (out.write(bytes) != bytes.size()) {
        throw FileSystemError(QStringLiteral("Could not write"), out.fileName(), out.errorString());
    }
}

void ActivityLog::_rotateIfFull(std::int64_t adding) const {
    const auto full = [&] {
        const QFileInfo info(file());
        return info.exists() && info.size() > 0 && info.size() + adding > cap_;
    };
    if (!full()) {
        return;
    }
    // Under the lock and looked at again: of two writers that both found the file full, only the
    // first moves it; the second then finds the new, short file.
    NamedMutex::guard(QString::fromLatin1(rotationLock), [&] {
        if (!full()) {
            return;
        }
        std::error_code error;
        std::filesystem::rename(file().toStdU16String(), oldFile().toStdU16String(), error);
        if (error) {
            throw FileSystemError(QStringLiteral("Could not rotate"), file(),
                                  QString::fromLocal8Bit(error.message()));
        }
    });
}

std::vector<ActivityRecord> parseActivityLines(const QByteArray& bytes, QByteArray* rest) {
    std::vector<ActivityRecord> records;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        const QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        const Json parsed = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
        if (auto record = ActivityRecord::fromJson(parsed)) {
            records.push_back(std::move(*record));
        }
    }
    if (rest) {
        *rest = bytes.mid(start);
    }
    return records;
}

ActivityReader::ActivityReader(const ActivityLog& log) : file_(log.file()), oldFile_(log.oldFile()) {}

std::vector<ActivityRecord> ActivityReader::readAll() {
    std::vector<ActivityRecord> records;
    QFile old(oldFile_);
    if (old.open(QIODevice::ReadOnly)) {
        QByteArray bytes = old.readAll();
        if (!bytes.endsWith('\n')) {
            bytes.append('\n'); // the old file is complete; a torn end is dropped by the parse
        }
        records = parseActivityLines(bytes, nullptr);
    }
    _openCurrent();
    _take(records);
    return records;
}

std::vector<ActivityRecord> ActivityReader::readNew() {
    std::vector<ActivityRecord> records;
    if (!current_) {
        _openCurrent();
        _take(records);
        return records;
    }
    _take(records);
    if (!_sameFileAtPath()) {
        // Rotated: what was appended to the old file before the rotation came in above. When the
        // old file is no longer the one we read, a second rotation came in between: the file
        // in between is read whole. Then the new file from its start.
        QFile old(oldFile_);
        if (old.open(QIODevice::ReadOnly) && !firstLine_.isEmpty() &&
            old.read(firstLine_.size()) != firstLine_) {
            old.seek(0);
            for (ActivityRecord& record : parseActivityLines(old.readAll(), nullptr)) {
                records.push_back(std::move(record));
            }
        }
        _openCurrent();
        _take(records);
    }
    return records;
}

void ActivityReader::_openCurrent() {
    current_.reset();
    firstLine_.clear();
    pending_.clear();
    auto file = std::make_unique<QFile>(file_);
    if (file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        current_ = std::move(file);
    }
}

void ActivityReader::_take(std::vector<ActivityRecord>& into) {
    if (!current_) {
        return;
    }
    const QByteArray fresh = current_->readAll();
    if (fresh.isEmpty()) {
        return;
    }
    if (firstLine_.isEmpty()) {
        const QByteArray seen = pending_ + fresh;
        const qsizetype end = seen.indexOf('\n');
        if (end >= 0) {
            firstLine_ = seen.left(end + 1);
        }
    }
    QByteArray rest;
    for (ActivityRecord& record : parseActivityLines(pending_ + fresh, &rest)) {
        into.push_back(std::move(record));
    }
    pending_ = std::move(rest);
}

bool ActivityReader::_sameFileAtPath() {
    // Each record has its own id, so the first line tells two files apart. A file that was
    // empty when opened is still the one at the path while it has no first line: a full file is
    // never empty, so it cannot have been rotated away.
    QFile atPath(file_);
    if (!atPath.open(QIODevice::ReadOnly)) {
        return current_ == nullptr;
    }
    if (firstLine_.isEmpty()) {
        return current_->size() == 0 || atPath.size() >= current_->size();
    }
    return atPath.read(firstLine_.size()) == firstLine_;
}

std::vector<ActivityRecord> readActivity(const ActivityLog& log) {
    return ActivityReader(log).readAll();
}

} // namespace quillbox
