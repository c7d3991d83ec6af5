#include "trash/linux/freedesktop_trash.h"

#include "core/worker.h"
#include "files/entity_moves.h"
#include "files/file_system.h"
#include "files/rooted.h"

#include <QDir>
#include <QList>
#include <QStringDecoder>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillbox {

namespace {

const QString filesFolderName = QStringLiteral("files");
const QString infoFolderName = QStringLiteral("info");
const QString infoSuffix = QStringLiteral(".trashinfo");

// A name in files/ leaves room for ".trashinfo" in info/ within the file-name limit (bytes).
constexpr qsizetype maxTrashNameBytes = NAME_MAX - 10;
// How many numbered names a deletion tries when its own is taken.
constexpr int maxNameAttempts = 100000;
// More than any record holds (a path of PATH_MAX bytes, each percent-encoded, and a date).
constexpr qint64 maxRecordBytes = 1 << 20;

std::optional<dev_t> deviceOf(const QString& path, bool followLinks) {
    struct stat st {};
    const QByteArray p = path.toUtf8();
    if (path.contains(QChar(0)) ||
        (followLinks ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}

// Creates the folder (mode 0700) and its missing parents; an existing folder is kept as it is.
void makePrivateFolder(const QString& path) {
    const std::optional<files::Details> existing = files::details(path, true);
    if (existing && existing->kind == files::Kind::folder) {
        return;
    }
    files::makeFolders(nativePathRules().dirname(path));
    if (::mkdir(path.toUtf8().constData(), 0700) != 0) {
        const int error = errno;
        const std::optional<files::Details> now = files::details(path, true);
        if (error == EEXIST && now && now->kind == files::Kind::folder) {
            return;
        }
        throw FileSystemError(QStringLiteral("Create folder"), path, error == EEXIST ? ENOTDIR : error);
    }
}

void removeQuietly(const QString& path) {
    ::unlink(path.toUtf8().constData());
}

// Writes a new record; false when the name is taken. Nothing is left behind on a failure.
bool createRecord(const QString& path, const QByteArray& bytes) {
    const QByteArray p = path.toUtf8();
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            return false;
        }
        throw FileSystemError(QStringLiteral("Move to trash"), path, error);
    }
    int error = 0;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        done += n;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(p.constData());
        throw FileSystemError(QStringLiteral("Move to trash"), path, error);
    }
    return true;
}

// The name of the n-th try in files/: the item's own name, then "name.2.ext", "name.3.ext", …
// (numbered before the first dot that does not begin the name, as GLib does). Shortened at the
// end of its stem when it would not fit beside ".trashinfo"; the record keeps the full path.
QString trashName(const QString& name, int n) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    QString stem = dot > 0 ? name.left(dot) : name;
    QString tail = dot > 0 ? name.mid(dot) : QString();
    if (n > 1) {
        tail.prepend(QStringLiteral(".") + QString::number(n));
    }
    while ((stem + tail).toUtf8().size() > maxTrashNameBytes) {
        QString& part = stem.isEmpty() ? tail : stem;
        part.chop(part.size() >= 2 && part.back().isLowSurrogate() ? 2 : 1);
    }
    return stem + tail;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

QByteArray formatTrashInfo(const QString& path, const QDateTime& deletedAt) {
    return QByteArrayLiteral("[Trash Info]\nPath=") + path.toUtf8().toPercentEncoding("/") +
           QByteArrayLiteral("\nDeletionDate=") +
           deletedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
}

std::optional<TrashInfo> parseTrashInfo(const QByteArray& bytes) {
    bool inGroup = false;
    bool seenGroup = false;
    std::optional<QByteArray> path;
    std::optional<QByteArray> date;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) {
            continue;
        }
        if (trimmed.startsWith('[')) {
            if (!seenGroup && trimmed != "[Trash Info]") {
                return std::nullopt;
            }
            inGroup = !seenGroup;
            seenGroup = true;
            continue;
        }
        if (!seenGroup) {
            return std::nullopt; // a key before the first group
        }
        if (!inGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Path" && !path) {
            path = value;
        } else if (key == "DeletionDate" && !date) {
            date = value;
        }
    }
    if (!path) {
        return std::nullopt;
    }
    const std::optional<QString> decoded = strictUtf8(QByteArray::fromPercentEncoding(*path));
    if (!decoded || !decoded->startsWith(QLatin1Char('/')) || decoded->contains(QChar(0))) {
        return std::nullopt;
    }
    TrashInfo info;
    info.path = *decoded;
    if (date) {
        info.deletedAt = QDateTime::fromString(QString::fromLatin1(*date), Qt::ISODate);
    }
    return info;
}

QString homeTrashFolder() {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome)) {
        return QDir::cleanPath(dataHome) + QStringLiteral("/Trash");
    }
    return QDir::homePath() + QStringLiteral("/.local/share/Trash");
}

FreedesktopTrash::FreedesktopTrash(std::shared_ptr<const Sandbox> sandbox, FolderTrash fallback,
                                   QString trashFolder)
    : sandbox_(std::move(sandbox)), fallback_(std::move(fallback)), trashFolder_(std::move(trashFolder)) {}

QCoro::Task<QString> FreedesktopTrash::moveToTrash(SandboxedPath path, std::stop_token stop) {
    if (path.isRootItself()) {
        throw FileSystemError(QStringLiteral("Move to trash"), path.path(), EINVAL);
    }
    files::Place item = rooted::locate(path, {.followLast = false});
    const std::optional<files::Details> details = item.folder->detailsOf(item.name);
    if (!details) {
        throw FileSystemError(QStringLiteral("Not found"), path.path(), ENOENT);
    }
    if (!_onTrashFileSystem(*details)) {
        auto pending = fallback_.moveToTrash(std::move(path), std::move(stop));
        co_return co_await std::move(pending);
    }
    auto moving = _moveToHomeTrash(std::move(item), std::move(path), std::move(stop));
    co_await std::move(moving);
    co_return QString();
}

QCoro::Task<SandboxedPath> FreedesktopTrash::restore(SandboxedPath path, std::optional<QString> trashedAs,
                                                     std::stop_token stop) {
    if (trashedAs) {
        auto pending = fallback_.restore(std::move(path), std::move(trashedAs), std::move(stop));
        co_return co_await std::move(pending);
    }
    std::optional<Deletion> deletion;
    if (!path.isRootItself()) {
        // The desktop's trash may hold many records: they are read on a worker thread.
        auto searching =
            onWorker([this](QString canonical) { return _newestDeletion(canonical); }, path.path());
        deletion = co_await std::move(searching);
    }
    if (!deletion) {
        auto pending = fallback_.restore(std::move(path), std::nullopt, std::move(stop));
        co_return co_await std::move(pending);
    }
    auto putting = putBack(files::placeOf(deletion->itemPath), std::move(path), std::move(stop));
    SandboxedPath placed = co_await std::move(putting);
    // The item is back; a record that cannot be removed is still reported.
    if (::unlink(deletion->infoPath.toUtf8().constData()) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            throw FileSystemError(QStringLiteral("Delete"), deletion->infoPath, error);
        }
    }
    co_return placed;
}

bool FreedesktopTrash::_onTrashFileSystem(const files::Details& item) const {
    // The trash folder may not exist yet: the first folder on its way that does decides.
    const PathRules& rules = sandbox_->rules();
    std::optional<dev_t> trash;
    for (QString folder = trashFolder_; !trash; folder = rules.dirname(folder)) {
        trash = deviceOf(folder, true);
        if (folder == rules.dirname(folder)) {
            break;
        }
    }
    return trash && static_cast<std::uint64_t>(*trash) == item.device;
}

QCoro::Task<void> FreedesktopTrash::_moveToHomeTrash(files::Place item, SandboxedPath path,
                                                     std::stop_token stop) const {
    const PathRules& rules = sandbox_->rules();
    const QString filesFolder = rules.join(trashFolder_, filesFolderName);
    const QString infoFolder = rules.join(trashFolder_, infoFolderName);
    makePrivateFolder(trashFolder_);
    makePrivateFolder(filesFolder);
    makePrivateFolder(infoFolder);
    const auto files = std::make_shared<const files::Folder>(files::Folder::open(filesFolder));

    // The record comes first and reserves the name; the item follows under the same name.
    const QByteArray record = formatTrashInfo(path.path(), QDateTime::currentDateTime());
    const QString name = path.name();
    for (int n = 1; n <= maxNameAttempts; ++n) {
        const QString candidate = trashName(name, n);
        const QString infoPath = rules.join(infoFolder, candidate + infoSuffix);
        if (!createRecord(infoPath, record)) {
            continue;
        }
        if (files->kindOf(candidate) == files::Kind::missing) {
            try {
                auto moving = movePlace(item, {files, candidate}, stop);
                co_await std::move(moving);
                co_return;
            } catch (const files::TargetExists&) {
                // Taken between the look and the move: the next name.
            } catch (...) {
                // A copy across file systems that broke off keeps its record while anything of it
                // arrived, so that the trash shows it rather than hiding it.
                if (files->kindOf(candidate) == files::Kind::missing) {
                    removeQuietly(infoPath);
                }
                throw;
            }
        }
        // An item without a record holds the name; leave it alone.
        removeQuietly(infoPath);
    }
    throw FileSystemError(QStringLiteral("Move to trash"), path.requested(), EEXIST);
}

std::optional<FreedesktopTrash::Deletion>
FreedesktopTrash::_newestDeletion(const QString& canonicalPath) const {
    const PathRules& rules = sandbox_->rules();
    const QString infoFolder = rules.join(trashFolder_, infoFolderName);
    const QString filesFolder = rules.join(trashFolder_, filesFolderName);
    const std::optional<files::Details> folder = files::details(infoFolder, true);
    if (!folder || folder->kind != files::Kind::folder) {
        return std::nullopt;
    }
    std::optional<Deletion> newest;
    std::pair<std::int64_t, std::int64_t> newestKey;
    files::FolderReader reader(infoFolder);
    files::FolderReader::Entry entry;
    while (reader.next(entry)) {
        if (!entry.validName || entry.kind != files::Kind::file || !entry.name.endsWith(infoSuffix)) {
            continue;
        }
        const QString name = entry.name.chopped(infoSuffix.size());
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
            continue;
        }
        const std::optional<files::Details> written = reader.details();
        const QString infoPath = rules.join(infoFolder, entry.name);
        const std::optional<QByteArray> bytes = files::readHead(infoPath, maxRecordBytes);
        const std::optional<TrashInfo> info = bytes ? parseTrashInfo(*bytes) : std::nullopt;
        if (!info || !rules.same(rules.normalize(info->path), canonicalPath)) {
            continue;
        }
        QString itemPath = rules.join(filesFolder, name);
        if (files::kindOf(itemPath) == files::Kind::missing) {
            continue;
        }
        const std::pair<std::int64_t, std::int64_t> key{
            info->deletedAt.isValid() ? info->deletedAt.toMSecsSinceEpoch() : INT64_MIN,
            written ? written->modifiedUs : INT64_MIN};
        if (!newest || key > newestKey) {
            newest = Deletion{std::move(itemPath), infoPath};
            newestKey = key;
        }
    }
    return newest;
}

} // namespace quillbox
