#include "files/copy_journal.h"

#include "core/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <mutex>

namespace quillbox {

namespace {

std::mutex journalMutex;
std::shared_ptr<CopyJournal> journalInstalled;

} // namespace

QString CopyJournal::newId() {
    QString id;
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < 16; ++i) {
        id.append(QLatin1Char("0123456789abcdef"[random->bounded(16)]));
    }
    return id;
}

namespace {

QByteArray line(const Json& object) {
    return QByteArray::fromStdString(object.dump()) + '\n';
}

} // namespace

CopyJournal::CopyJournal(QString file) : file_(std::move(file)) {}

QString CopyJournal::partName(const QString& id) {
    return QStringLiteral(".quillbox-part-copy-") + id;
}

void CopyJournal::begin(const QString& id, bool move, bool folder, const QString& from, const QString& to) {
    const QMutexLocker lock(&mutex_);
    active_.insert(id);
    _append(line(Json{{"begin", toUtf8(id)},
                      {"move", move},
                      {"folder", folder},
                      {"from", toUtf8(from)},
                      {"to", toUtf8(to)}}));
}

void CopyJournal::deleting(const QString& id) {
    const QMutexLocker lock(&mutex_);
    _append(line(Json{{"deleting", toUtf8(id)}}));
}

void CopyJournal::end(const QString& id) {
    const QMutexLocker lock(&mutex_);
    active_.remove(id);
    if (active_.isEmpty()) {
        // Nothing of this program is under way: only what earlier ones left needs keeping.
        std::vector<Entry> left;
        for (Entry& entry : _read()) {
            if (entry.id != id && !forgotten_.contains(entry.id)) {
                left.push_back(std::move(entry));
            }
        }
        _rewrite(left);
        return;
    }
    _append(line(Json{{"end", toUtf8(id)}}));
}

std::vector<CopyJournal::Entry> CopyJournal::unfinished() const {
    const QMutexLocker lock(&mutex_);
    std::vector<Entry> entries;
    for (Entry& entry : _read()) {
        if (!active_.contains(entry.id) && !forgotten_.contains(entry.id)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

void CopyJournal::forget(const QString& id) {
    const QMutexLocker lock(&mutex_);
    forgotten_.insert(id);
    if (active_.isEmpty()) {
        std::vector<Entry> left;
        for (Entry& entry : _read()) {
            if (!forgotten_.contains(entry.id)) {
                left.push_back(std::move(entry));
            }
        }
        _rewrite(left);
    }
}

void CopyJournal::_append(const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file_).absolutePath());
    QFile out(file_);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return; // a journal that cannot be kept never stops the copy it describes
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(bytes);
}

std::vector<CopyJournal::Entry> CopyJournal::_read() const {
    std::vector<Entry> entries;
    QFile in(file_);
    if (!in.open(QIODevice::ReadOnly)) {
        return entries;
    }
    for (const QByteArray& text : in.readAll().split('\n')) {
        if (text.trimmed().isEmpty()) {
            continue;
        }
        const Json object = Json::parse(text.toStdString(), nullptr, false);
        if (!object.is_object()) {
            continue; // the torn last line of a program that was killed while writing it
        }
        if (const QString id = textMember(object, "begin"); !id.isEmpty()) {
            Entry entry;
            entry.id = id;
            const auto move = object.find("move");
            entry.move = move != object.end() && move->is_boolean() && move->get<bool>();
            const auto folder = object.find("folder");
            entry.folder = folder != object.end() && folder->is_boolean() && folder->get<bool>();
            entry.from = textMember(object, "from");
            entry.to = textMember(object, "to");
            if (!entry.to.isEmpty()) {
                entries.push_back(std::move(entry));
            }
        } else if (const QString deleting = textMember(object, "deleting"); !deleting.isEmpty()) {
            for (Entry& entry : entries) {
                if (entry.id == deleting) {
                    entry.phase = Phase::deleting;
                }
            }
        } else if (const QString ended = textMember(object, "end"); !ended.isEmpty()) {
            std::erase_if(entries, [&ended](const Entry& entry) { return entry.id == ended; });
        }
    }
    return entries;
}

void CopyJournal::_rewrite(const std::vector<Entry>& entries) {
    QByteArray bytes;
    for (const Entry& entry : entries) {
        bytes += line(Json{{"begin", toUtf8(entry.id)},
                           {"move", entry.move},
                           {"folder", entry.folder},
                           {"from", toUtf8(entry.from)},
                           {"to", toUtf8(entry.to)}});
        if (entry.phase == Phase::deleting) {
            bytes += line(Json{{"deleting", toUtf8(entry.id)}});
        }
    }
    if (bytes.isEmpty()) {
        QFile::remove(file_);
        return;
    }
    QFile out(file_);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.write(bytes);
    }
}

void setCopyJournal(std::shared_ptr<CopyJournal> journal) {
    const std::lock_guard lock(journalMutex);
    journalInstalled = std::move(journal);
}

std::shared_ptr<CopyJournal> copyJournal() {
    const std::lock_guard lock(journalMutex);
    return journalInstalled;
}

} // namespace quillbox
