/*
 * Matches deleted files to their original paths by reading the "$I" records of Windows recycle
 * bins. recycleBinFolders() lists the bins on a drive that can be read, and findRecycled()
 * searches such folders for the newest record of one path. Each record goes through
 * parseRecycleInfo(), which also derives the name of the "$R" entry holding the data. Unreadable
 * folders and malformed records are skipped, so a search ends with a smaller result rather than an
 * error.
 */
#include "core/recycle_bin.h"

#include "core/file_system.h"
#include "core/path_rules.h"

#include <cstdint>

namespace quillbox {

namespace {

// The version is read at byte 0 and the deletion time at 16. From byte 24 on, version 1 has the
// path itself, and version 2 a 4-byte length with the path after it at 28.
constexpr qsizetype headerBytes = 24;
constexpr qsizetype version2PathStart = 28;
constexpr std::int64_t version1PathUnits = 260;

// 1601-01-01 00:00 UTC as microseconds before 1970-01-01 00:00 UTC.
constexpr std::int64_t windowsEpochOffsetUs = 11644473600LL * 1000000;

// More than any record holds: a path of at most 32767 units after a 28-byte header. Only this much
// of a file is read, so an oversized "$I" file cannot fill the memory.
constexpr qint64 maxRecordBytes = 1 << 20;

// Builds the value from the highest byte down, whatever the machine's byte order: bytes 34 12 give
// 0x1234. The caller must make sure that offset + sizeof(T) lies within the bytes.
template <typename T> T readLittleEndian(const QByteArray& bytes, qsizetype offset) {
    std::uint64_t value = 0;
    for (qsizetype i = static_cast<qsizetype>(sizeof(T)) - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return static_cast<T>(value);
}

// UTF-16 units from `offset`, while fewer than `limit` have been read and a unit's second byte
// still lies inside the bytes; the first zero unit ends the text.
QString readPath(const QByteArray& bytes, qsizetype offset, std::int64_t limit) {
    QString path;
    for (std::int64_t read = 0; read < limit && offset + 1 < bytes.size(); ++read, offset += 2) {
        const auto unit = readLittleEndian<char16_t>(bytes, offset);
        if (unit == 0) {
            break;
        }
        path.append(QChar(unit));
    }
    return path;
}

// Both sides of a comparison must go through this, so that different spellings of one path meet in
// the same key.
QString comparable(const QString& windowsPath) {
    const PathRules& rules = windowsPathRules();
    return rules.comparisonKey(rules.normalize(windowsPath));
}

} // namespace

std::optional<RecycledItem> parseRecycleInfo(const QString& infoPath, const QByteArray& bytes) {
    const PathRules& rules = nativePathRules();
    const QString name = rules.basename(infoPath);
    // 28 bytes cover every fixed-position read below, for both versions.
    if (!name.startsWith(QLatin1String("$I")) || bytes.size() < version2PathStart) {
        return std::nullopt;
    }
    const auto version = readLittleEndian<std::int64_t>(bytes, 0);
    QString original;
    if (version == 1) {
        original = readPath(bytes, headerBytes, version1PathUnits);
    } else if (version == 2) {
        // The length comes from the file and is only an upper limit: readPath() also stops at the
        // end of the bytes, and a negative length gives an empty path, rejected below.
        original = readPath(bytes, version2PathStart, readLittleEndian<std::int32_t>(bytes, headerBytes));
    } else {
        return std::nullopt;
    }
    if (original.isEmpty()) {
        return std::nullopt;
    }
    // 100-nanosecond intervals since 1601, truncated toward zero to microseconds.
    const auto ticks = readLittleEndian<std::int64_t>(bytes, 16);
    RecycledItem item;
    item.originalPath = original;
    // For example, 116444736000000000 ticks are 11644473600000000 microseconds, which less the
    // offset is 0, the start of 1970.
    item.deletedAt = UtcMicroseconds(std::chrono::microseconds(ticks / 10 - windowsEpochOffsetUs));
    item.infoPath = infoPath;
    // Only the second character of the name differs: "$IAB12.txt" belongs to "$RAB12.txt" in the
    // same folder.
    item.dataPath = rules.join(rules.dirname(infoPath), QStringLiteral("$R") + name.mid(2));
    return item;
}

std::optional<RecycledItem> _findRecycled(const QStringList& folders, const QString& path) {
    const PathRules& rules = nativePathRules();
    const QString wanted = comparable(path);
    std::optional<RecycledItem> newest;
    for (const QString& folder : folders) {
        if (files::kindOf(folder) != files::Kind::folder) {
            continue;
        }
        try {
            files::FolderReader reader(folder);
            files::FolderReader::Entry entry;
            while (reader.next(entry)) {
                if (!entry.validName || entry.kind != files::Kind::file ||
                    !entry.name.startsWith(QLatin1String("$I"))) {
                    continue;
                }
                const QString infoPath = rules.join(folder, entry.name);
                const std::optional<QByteArray> bytes = files::readHead(infoPath, maxRecordBytes);
                if (!bytes) {
                    continue;
                }
                std::optional<RecycledItem> item = parseRecycleInfo(infoPath, *bytes);
                // A record whose data is gone is no match, even if it is the newest one for the
                // path.
                if (!item || comparable(item->originalPath) != wanted ||
                    files::kindOf(item->dataPath) == files::Kind::missing) {
                    continue;
                }
                // With equal times the record found first stays.
                if (!newest || item->deletedAt > newest->deletedAt) {
                    newest = std::move(item);
                }
            }
        } catch (const FileSystemError&) {
            // A folder that cannot be listed (to its end) adds what it gave so far.
        }
    }
    return newest;
}

// The arguments are taken by value so that the coroutine owns them. It awaits nothing, so the
// whole search occupies the thread that runs it.
QCoro::Task<std::optional<RecycledItem>> findRecycled(QStringList folders, QString path) {
    co_return _findRecycled(folders, path);
}

QStringList recycleBinFolders(const QString& driveRoot) {
    const PathRules& rules = nativePathRules();
    const QString bin = rules.join(driveRoot, QStringLiteral("$Recycle.Bin"));
    QStringList candidates;
    try {
        files::FolderReader reader(bin);
        files::FolderReader::Entry entry;
        while (reader.next(entry)) {
            if (entry.validName && entry.kind == files::Kind::folder) {
                candidates.append(rules.join(bin, entry.name));
            }
        }
    } catch (const FileSystemError&) {
        return {};
    }
    QStringList readable;
    for (const QString& folder : candidates) {
        try {
            files::FolderReader reader(folder);
            files::FolderReader::Entry entry;
            // Reading one entry also catches a folder that opens but cannot be listed. An empty
            // folder just returns false and still counts as readable.
            reader.next(entry);
            readable.append(folder);
        } catch (const FileSystemError&) {
            // Another user's bin.
        }
    }
    return readable;
}

} // namespace quillbox
