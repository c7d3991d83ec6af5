/*
 * Keeps finished previews on disk as plain files whose names are hashes of what they were made
 * from. Both public forms of get and put first reduce their arguments to one key, and an absent
 * key turns a get into a miss and a put into nothing. A hit refreshes the preview's modification
 * time, and trim later sorts by that same time, so the file system itself holds the usage order.
 * Successful writes are counted in the object, and the count decides when trim runs.
 */
#include "preview/thumbnail_cache.h"

#include "settings/file_sync.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <vector>

namespace quillbox {

namespace {

// Going through UTF-16 lets the standard library convert to the platform's own path encoding, so
// non-ASCII names survive on Windows.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

ThumbnailCache::ThumbnailCache(QString dir, std::int64_t maxBytes)
    : dir_(std::move(dir)), maxBytes_(maxBytes) {}

std::optional<QString> ThumbnailCache::key(const QString& path, int size) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    files::Details source;
    source.kind = files::Kind::file;
    source.size = info.size();
    // Scaled up to microseconds because the other overload divides by 1000 again; both routes must
    // reach the same milliseconds or their keys would differ.
    source.modifiedUs = info.lastModified().toMSecsSinceEpoch() * 1000;
    return key(path, source, size);
}

// Plain integer division would round times before 1970 towards zero: -1500 µs must give -2 ms, and
// -((1500 + 999) / 1000) does, where -1500 / 1000 would give -1.
std::optional<QString> ThumbnailCache::key(const QString& path, const files::Details& source, int size) {
    if (path.isEmpty() || source.kind != files::Kind::file) {
        return std::nullopt;
    }
    // Milliseconds, rounded down as the file's time in milliseconds is.
    const std::int64_t ms =
        source.modifiedUs >= 0 ? source.modifiedUs / 1000 : -((-source.modifiedUs + 999) / 1000);
    // The zero characters keep neighbouring fields apart: without them length 12 with time 3 would
    // hash like length 1 with time 23.
    const QString text = path + QChar(0) + QString::number(source.size) + QChar(0) + QString::number(ms) +
                         QChar(0) + QString::number(size);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString ThumbnailCache::_entry(const QString& key, const char* ending) const {
    return dir_ + u'/' + key + QLatin1String(ending);
}

ThumbnailCache::Lookup ThumbnailCache::get(const QString& path, int size) {
    return _get(key(path, size));
}

ThumbnailCache::Lookup ThumbnailCache::get(const QString& path, const files::Details& source, int size) {
    return _get(key(path, source, size));
}

ThumbnailCache::Lookup ThumbnailCache::_get(const std::optional<QString>& k) {
    if (!k) {
        return {};
    }
    QFile preview(_entry(*k, ".jpg"));
    // Opened for writing too: on Windows a file's times can be set only through a handle that may
    // write its attributes.
    if (preview.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        QByteArray bytes = preview.readAll();
        // Touching the entry makes its modification time the time of last use, which trim goes by.
        if (preview.error() == QFileDevice::NoError &&
            preview.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime)) {
            return {true, std::move(bytes)};
        }
    }
    // Also reached when a preview exists but could not be read or touched. A preview therefore
    // takes precedence over a marker with the same key. The marker's own time is not refreshed
    // here, so it ages from when it was written.
    if (QFileInfo::exists(_entry(*k, ".none"))) {
        return {true, std::nullopt};
    }
    return {};
}

bool ThumbnailCache::_write(const QString& key, const std::optional<QByteArray>& bytes) {
    if (!QDir().mkpath(dir_)) {
        return false;
    }
    if (!bytes) {
        QFile marker(_entry(key, ".none"));
        // Opening is enough: it creates the empty file, and its existence is the whole message.
        return marker.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // Written aside and renamed over the entry, so a reader sees the old preview or the whole new one.
    const QString temporary = _entry(key, ".tmp");
    QFile file(temporary);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   file.write(*bytes) == bytes->size() && syncToDisk(file);
    // Closed before the rename, because Windows normally refuses to rename a file that is still
    // open.
    file.close();
    if (written) {
        std::error_code error;
        std::filesystem::rename(fsPath(temporary), fsPath(_entry(key, ".jpg")), error);
        written = !error;
    }
    if (!written) {
        QFile::remove(temporary);
    }
    return written;
}

void ThumbnailCache::put(const QString& path, int size, const std::optional<QByteArray>& bytes) {
    _put(key(path, size), bytes);
}

void ThumbnailCache::put(const QString& path, const files::Details& source, int size,
                         const std::optional<QByteArray>& bytes) {
    _put(key(path, source, size), bytes);
}

void ThumbnailCache::_put(const std::optional<QString>& k, const std::optional<QByteArray>& bytes) {
    // A failed write does not advance the counter.
    if (!k || !_write(*k, bytes)) {
        return;
    }
    if (++putsSinceTrim_ >= putsPerTrim) {
        putsSinceTrim_ = 0;
        trim();
    }
}

void ThumbnailCache::trim() {
    struct Entry {
        QString path;
        std::int64_t bytes;
        std::int64_t modified;
    };
    std::vector<Entry> entries;
    // The listing takes files of whatever ending, so markers and leftover temporary files age out
    // along with the previews.
    const QFileInfoList listing = QDir(dir_).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : listing) {
        // Only regular files of our own: links and whatever vanished since the listing are left out.
        if (info.isSymLink() || !info.isFile()) {
            continue;
        }
        entries.push_back({info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modified < b.modified; });

    std::int64_t total = 0;
    for (const Entry& entry : entries) {
        total += entry.bytes;
    }
    if (total <= maxBytes_) {
        return;
    }
    // Deletes from the oldest on. Stopping at the low-water mark rather than at the budget leaves
    // room for new entries: with a budget of 100, a total of 110 shrinks to 80 or less. A file
    // that cannot be removed keeps its bytes in the total, so the loop goes on to newer ones
    // instead.
    for (const Entry& entry : entries) {
        if (total <= lowWaterBytes()) {
            break;
        }
        if (QFile::remove(entry.path)) {
            total -= entry.bytes;
        }
    }
}

} // namespace quillbox
