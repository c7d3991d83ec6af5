#pragma once

#include "files/file_system.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace quillbox {

// The folder of the preview cache: $XDG_CACHE_HOME/Pellomar/thumbnails on Linux,
// %LOCALAPPDATA%\Pellomar\thumbnails on Windows. The backend is per platform.
QString thumbnailCacheDir();

// JPEG previews on disk, keyed by a file's path, length and modification time and the box size,
// so a changed file simply misses. "<key>.jpg" holds a preview, an empty "<key>.none" records that
// the file has none, "<key>.tmp" is a preview being written. The folder is flat and is its own
// index. Every 50th successful put trims the folder, least recently used first, from above the
// budget down to four fifths of it. All operations are synchronous file work on the caller's
// thread; a cache that cannot be written gives up quietly.
class ThumbnailCache {
public:
    static constexpr std::int64_t defaultMaxBytes = 157286400; // 150 MiB
    static constexpr int putsPerTrim = 50;

    struct Lookup {
        bool hit = false;                // false: make the preview and put it
        std::optional<QByteArray> bytes; // on a hit: the preview, or absent for "has no preview"
    };

    explicit ThumbnailCache(QString dir, std::int64_t maxBytes = defaultMaxBytes);

    const QString& dir() const { return dir_; }
    std::int64_t maxBytes() const { return maxBytes_; }
    std::int64_t lowWaterBytes() const { return maxBytes_ / 5 * 4; }

    Lookup get(const QString& path, int size);
    void put(const QString& path, int size, const std::optional<QByteArray>& bytes);
    // The same for a file that is already open: its length and time come from `source` (the open
    // file's own details), not from a second look at the path.
    Lookup get(const QString& path, const files::Details& source, int size);
    void put(const QString& path, const files::Details& source, int size,
             const std::optional<QByteArray>& bytes);
    void trim();

    // SHA-1 (40 lower-case hex digits) of "path\0length\0mtime-ms\0size"; absent when the path is
    // not a regular file (links are followed).
    static std::optional<QString> key(const QString& path, int size);
    static std::optional<QString> key(const QString& path, const files::Details& source, int size);

private:
    Lookup _get(const std::optional<QString>& key);
    void _put(const std::optional<QString>& key, const std::optional<QByteArray>& bytes);
    QString _entry(const QString& key, const char* ending) const;
    bool _write(const QString& key, const std::optional<QByteArray>& bytes);

    QString dir_;
    std::int64_t maxBytes_;
    int putsSinceTrim_ = 0;
};

} // namespace quillbox
