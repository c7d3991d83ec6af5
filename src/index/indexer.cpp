#include "index/indexer.h"

#include "files/rooted.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSet>
#include <chrono>
#include <vector>

namespace quillbox {

namespace {

const QString ownPrefix = QStringLiteral(".quillbox");

// Compared against the lower-cased name.
const QSet<QString>& skippedNames() {
    static const QSet<QString> names{
        // folders of system trash, file-system metadata and desktop indexes
        QStringLiteral("$recycle.bin"),
        QStringLiteral("system volume information"),
        QStringLiteral("lost+found"),
        QStringLiteral(".trash"),
        QStringLiteral(".trashes"),
        QStringLiteral(".spotlight-v100"),
        QStringLiteral(".fseventsd"),
        QStringLiteral(".documentrevisions-v100"),
        QStringLiteral(".temporaryitems"),
        // files the desktops leave behind
        QStringLiteral("desktop.ini"),
        QStringLiteral("thumbs.db"),
        QStringLiteral("ehthumbs.db"),
        QStringLiteral(".ds_store"),
    };
    return names;
}

bool skipItem(const QString& path, const QString& name) {
    if (name.startsWith(ownPrefix)) {
        return true;
    }
    const QString lower = name.toLower();
    if (skippedNames().contains(lower)) {
        return true;
    }
    if (lower.startsWith(QLatin1String(".trash-")) || lower.startsWith(QLatin1String(".pending-")) ||
        lower.startsWith(QLatin1String(".trashed-"))) {
        return true;
    }
    // A system entry directly below "/" (its own folder is no system folder); below a root that
    // lies inside such an entry (a home under /var/home) nothing counts as one.
    const PathRules& rules = nativePathRules();
    if (rules.isSystemPath(path) && rules.isSystemPathFor(path, rules.dirname(path))) {
        return true;
    }
    // A user's application data directly below a drive's Users folder: <root>\Users\<name>\AppData.
    if (lower == QLatin1String("appdata")) {
        const QStringList parts = windowsPathRules().split(path);
        return parts.size() == 4 && parts[1].toLower() == QLatin1String("users");
    }
    return false;
}

// The MIME type of a file name, looked up once per extension (see mimeTypeForName); the
// reference holds until the next look-up.
const std::optional<std::string>& cachedMimeType(const QString& fileName) {
    static const std::optional<std::string> none;
    // By the extension alone (the text after the last dot, letter case ignored), looked up once per
    // extension: matching whole names against the database's glob patterns costs more than the
    // rest of a walk together.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot + 1 >= fileName.size()) {
        return none;
    }
    const QString extension = fileName.mid(dot + 1).toLower();
    thread_local QHash<QString, std::optional<std::string>> known;
    if (const auto it = known.constFind(extension); it != known.cend()) {
        return *it;
    }
    static const QMimeDatabase database;
    const QMimeType type =
        database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    std::optional<std::string> result;
    if (type.isValid() && !type.isDefault()) {
        result = type.name().toStdString();
    }
    if (known.size() >= 4096) {
        known.clear(); // a tree of made-up extensions must not grow this without end
    }
    return *known.insert(extension, std::move(result));
}

} // namespace

bool skipPath(const QString& path) {
    return skipItem(path, nativePathRules().basename(path));
}

QString newScanId() {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    QString id = QString::number(micros).rightJustified(20, QLatin1Char('0'));
    id.append(QLatin1Char('-'));
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < 8; ++i) {
        id.append(QLatin1Char("0123456789abcdef"[random->bounded(16)]));
    }
    return id;
}

std::optional<std::string> mimeTypeForName(const QString& fileName) {
    return cachedMimeType(fileName);
}

QString displayName(const QString& path, bool isRoot) {
    if (isRoot) {
        if (path == QLatin1String("/storage/emulated/0")) {
            return QStringLiteral("Internal storage");
        }
        // /storage/XXXX-XXXX: a memory card or a USB drive by its volume serial.
        static const auto isHex = [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                   (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                   (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        };
        if (path.size() == 18 && path.startsWith(QLatin1String("/storage/")) &&
            path[13] == QLatin1Char('-')) {
            bool hex = true;
            for (qsizetype i = 9; i < 18; ++i) {
                hex = hex && (i == 13 || isHex(path[i]));
            }
            if (hex) {
                return QStringLiteral("SD card or USB drive (") + path.mid(9) + QLatin1Char(')');
            }
        }
    }
    const QString last = nativePathRules().basename(path);
    return last.isEmpty() ? path : last;
}

// The batch state of one walk.
struct Indexer::Walk {
    QString scanId;
    IndexBody body;
    std::int64_t count = 0;
    std::int64_t sent = 0;
    Progress onProgress;
    // The request under way (never more than one) and the entries it carries.
    std::optional<QCoro::Task<void>> sending;
    std::int64_t sendingEntries = 0;
    // When the event loop last had a turn while a request was under way, and the entries added
    // since the clock was last read.
    std::chrono::steady_clock::time_point lastTurn;
    int sinceTurn = 0;
};

Indexer::Indexer(std::shared_ptr<AgentApi> api, std::shared_ptr<const Sandbox> sandbox,
                 IndexerOptions options)
    : api_(std::move(api)), sandbox_(std::move(sandbox)), options_(std::move(options)) {
    if (!options_.delay) {
        options_.delay = realDelay();
    }
}

Json Indexer::_entry(std::string pathUtf8, std::optional<std::string> parentUtf8, QString name,
                     const files::Details& details, std::optional<bool> isDirectory) const {
    const bool isFolder = isDirectory ? *isDirectory : details.kind == files::Kind::folder;
    const bool unreadable = isDirectory.has_value();
    Json entry = Json::object();
    // The keys are known to be distinct: append them in order without the map's look-ups.
    auto& fields =
        static_cast<std::vector<std::pair<const std::string, Json>>&>(entry.get_ref<Json::object_t&>());
    fields.reserve(7);
    fields.emplace_back("path", std::move(pathUtf8));
    fields.emplace_back("parentPath", parentUtf8 ? Json(std::move(*parentUtf8)) : Json(nullptr));
    fields.emplace_back("name", toUtf8(name));
    fields.emplace_back("isFolder", isFolder);
    fields.emplace_back("sizeBytes", isFolder || unreadable ? std::int64_t{0} : details.size);
    if (isFolder) {
        fields.emplace_back("mimeType", nullptr);
    } else if (std::optional<std::string> mime = mimeTypeForName(name)) {
        fields.emplace_back("mimeType", std::move(*mime));
    } else {
        fields.emplace_back("mimeType", nullptr);
    }
    if (!unreadable) {
        fields.emplace_back("modifiedAt", isoUtc(details.modifiedUs));
    }
    return entry;
}

Json Indexer::entryFor(const QString& path, const files::Details& details,
                       std::optional<bool> isDirectory) const {
    const bool root = sandbox_->isRoot(path);
    std::optional<std::string> parent;
    if (!root) {
        parent = toUtf8(sandbox_->rules().dirname(path));
    }
    return _entry(toUtf8(path), std::move(parent), displayName(path, root), details, isDirectory);
}

void Indexer::_add(Walk& walk, std::string_view pathHead, QStringView pathTail,
                   const std::optional<std::string>& parent, const QString& name,
                   const files::Details& details, std::optional<bool> isDirectory) const {
    const bool isFolder = isDirectory ? *isDirectory : details.kind == files::Kind::folder;
    const bool unreadable = isDirectory.has_value();
    IndexEntryText entry;
    entry.pathHead = pathHead;
    entry.pathTail = pathTail;
    if (parent) {
        entry.parent = *parent;
    }
    entry.name = name;
    entry.isFolder = isFolder;
    entry.sizeBytes = isFolder || unreadable ? 0 : details.size;
    if (!isFolder) {
        entry.mimeType = &cachedMimeType(name);
    }
    if (!unreadable) {
        entry.modifiedUs = details.modifiedUs;
    }
    walk.body.add(entry);
    ++walk.count;
}

bool Indexer::_due(Walk& walk) const {
    if (walk.body.entryCount() >= options_.batchSize) {
        return true;
    }
    // The request under way needs the event loop: Qt hands its body to the network thread piece by
    // piece from this thread, and its answer comes back through it. Left without a turn while the
    // next batch is built, the server would wait for the body's end until that batch is done; a turn
    // for every few entries costs more than the walk itself. So it gets one every so often.
    constexpr auto betweenTurns = std::chrono::microseconds(50);
    if (!walk.sending || walk.sending->isReady() || ++walk.sinceTurn < 4) {
        return false;
    }
    walk.sinceTurn = 0;
    return std::chrono::steady_clock::now() - walk.lastTurn >= betweenTurns;
}

QCoro::Task<void> Indexer::_flushIfDue(Walk& walk) {
    if (walk.body.entryCount() >= options_.batchSize) {
        co_await _flush(walk);
    } else {
        auto turn = QCoro::sleepFor(Milliseconds(0));
        co_await std::move(turn);
        walk.lastTurn = std::chrono::steady_clock::now();
    }
}

QCoro::Task<void> Indexer::_flush(Walk& walk) {
    if (walk.body.isEmpty()) {
        co_return;
    }
    co_await _settle(walk);
    // The next batch is written while this one is under way.
    walk.sendingEntries = walk.body.entryCount();
    walk.sending.emplace(_send(walk.body.finish(walk.scanId)));
    walk.lastTurn = std::chrono::steady_clock::now();
}

QCoro::Task<void> Indexer::_settle(Walk& walk) {
    if (!walk.sending) {
        co_return;
    }
    QCoro::Task<void> sending = std::move(*walk.sending);
    walk.sending.reset();
    co_await std::move(sending);
    walk.sent += walk.sendingEntries;
    if (walk.sendingEntries > 0 && walk.onProgress) {
        walk.onProgress(walk.sent);
    }
}

QCoro::Task<void> Indexer::_send(QByteArray body) {
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto request = api_->sendIndex(body);
            co_await std::move(request);
            co_return;
        } catch (const UnauthorizedException&) {
            throw;
        } catch (const ApiException& e) {
            if (e.statusCode() < 500 && e.statusCode() != 429) {
                throw;
            }
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt == attempts) {
            std::rethrow_exception(failure);
        }
        const Milliseconds wait = options_.retryDelay * (1 << (attempt - 1));
        auto waiting = options_.delay(wait);
        co_await std::move(waiting);
    }
}

QCoro::Task<std::int64_t> Indexer::indexPath(QString path, bool recursive, Progress onProgress) {
    std::optional<SandboxedPath> resolved;
    try {
        resolved = sandbox_->resolve(path);
    } catch (const SandboxViolation&) {
        co_return 0; // outside the roots, a system folder or the agent's own: never indexed
    }
    auto walking = indexPath(std::move(*resolved), recursive, std::move(onProgress));
    co_return co_await std::move(walking);
}

// A folder of a walk whose subfolders wait on the stack. It holds its descriptor while the walk
// holds few; beyond that it is reopened by name from the nearest ancestor that holds one (never
// following a link), so a deep tree cannot use up the process's descriptors.
struct Indexer::HeldFolder {
    std::shared_ptr<HeldFolder> parent;
    QString name;
    std::optional<files::Folder> folder;
    std::shared_ptr<int> held; // descriptors the walk holds

    HeldFolder(std::shared_ptr<HeldFolder> above, QString own, files::Folder opened,
               std::shared_ptr<int> count)
        : parent(std::move(above)), name(std::move(own)), folder(std::move(opened)), held(std::move(count)) {
        ++*held;
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() {
        if (folder) {
            --*held;
        }
    }

    // A subfolder, opened from this folder's descriptor or from one reopened beneath its nearest
    // held ancestor.
    files::Folder open(const QString& child) const {
        return folder ? folder->folder(child) : parent->open(name).folder(child);
    }
};

QCoro::Task<std::int64_t> Indexer::indexPath(SandboxedPath path, bool recursive, Progress onProgress) {
    Walk walk;
    walk.scanId = newScanId();
    walk.onProgress = std::move(onProgress);
    std::exception_ptr failure;
    try {
        auto walking = _walk(walk, std::move(path), recursive);
        co_await std::move(walking);
        co_await _flush(walk);
        co_await _settle(walk);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A request still under way is seen to its end first: it refers to this indexer.
        if (walk.sending) {
            QCoro::Task<void> sending = std::move(*walk.sending);
            walk.sending.reset();
            try {
                co_await std::move(sending);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    co_return walk.count;
}

QCoro::Task<void> Indexer::_walk(Walk& walk, SandboxedPath path, bool recursive) {
    const PathRules& rules = sandbox_->rules();
    // The start is reached beneath its root; every folder below it from the folder that holds it.
    std::optional<files::Folder> start;
    std::optional<files::Details> startDetails;
    try {
        const files::Place place = rooted::locate(path);
        startDetails = place.name.isEmpty() ? place.folder->details() : place.folder->detailsOf(place.name);
        if (startDetails && startDetails->kind == files::Kind::folder) {
            start = place.name.isEmpty() ? place.folder->duplicate() : place.folder->folder(place.name);
        }
    } catch (const FileSystemError&) {
        startDetails.reset();
    }
    if (!startDetails ||
        (startDetails->kind != files::Kind::file && startDetails->kind != files::Kind::folder)) {
        co_return;
    }
    {
        const QString& startPath = path.path();
        const bool root = sandbox_->isRoot(startPath);
        std::optional<std::string> parent;
        if (!root) {
            parent = jsonText(rules.dirname(startPath));
        }
        _add(walk, {}, startPath, parent, displayName(startPath, root), *startDetails, std::nullopt);
    }
    if (_due(walk)) {
        co_await _flushIfDue(walk);
    }

    if (start) {
        struct Pending {
            std::shared_ptr<HeldFolder> parent; // none for the start
            QString name;
            QString path;
        };
        const auto held = std::make_shared<int>(0);
        auto top = std::make_shared<HeldFolder>(nullptr, QString(), std::move(*start), held);
        std::vector<Pending> stack{{nullptr, QString(), path.path()}};
        files::FolderReader::Entry item;
        while (!stack.empty() && walk.count < options_.maxEntries) {
            Pending pending = std::move(stack.back());
            stack.pop_back();

            std::shared_ptr<HeldFolder> current;
            std::optional<files::FolderReader> reader;
            try {
                if (pending.parent) {
                    current = std::make_shared<HeldFolder>(pending.parent, pending.name,
                                                           pending.parent->open(pending.name), held);
                } else {
                    current = std::move(top);
                }
                reader.emplace(*current->folder);
            } catch (const FileSystemError&) {
                continue; // may not be read, vanished, or turned into a link: not complete
            }
            pending.parent.reset();
            if (*held > maxHeldFolders) {
                current->folder.reset(); // its subfolders reopen it through its ancestors
                --*held;
            }
            const QString& folder = pending.path;
            // Every child's path is this head and its name; its parent's path is the folder itself
            // without a trailing separator.
            const QString probe = rules.join(folder, QStringLiteral("x"));
            const std::string pathHead = jsonText(QStringView(probe).chopped(1));
            const std::optional<std::string> parentText = jsonText(rules.dirname(probe));
            const std::optional<std::string> noParent;
            const bool holdsRoot = sandbox_->holdsRoot(folder);
            bool complete = true;
            for (;;) {
                bool more = false;
                try {
                    more = reader->next(item);
                } catch (const FileSystemError&) {
                    complete = false;
                    break;
                }
                if (!more) {
                    break;
                }
                if (item.kind == files::Kind::link || !item.validName) {
                    continue;
                }
                QString childPath = rules.join(folder, item.name);
                if (skipItem(childPath, item.name)) {
                    continue;
                }
                const std::optional<files::Details> details = reader->details();
                const bool root = holdsRoot && sandbox_->isRoot(childPath);
                const std::optional<std::string>& parent = root ? noParent : parentText;
                const QString name = root ? displayName(childPath, true) : item.name;
                if (!details) {
                    _add(walk, pathHead, item.name, parent, name, files::Details{},
                         item.kind == files::Kind::folder);
                } else if (details->kind == files::Kind::file || details->kind == files::Kind::folder) {
                    _add(walk, pathHead, item.name, parent, name, *details, std::nullopt);
                    if (recursive && details->kind == files::Kind::folder) {
                        stack.push_back({current, item.name, std::move(childPath)});
                    }
                } else {
                    continue; // a link swapped in since the listing, a pipe, a device
                }
                if (_due(walk)) {
                    co_await _flushIfDue(walk);
                }
                if (walk.count >= options_.maxEntries) {
                    complete = false;
                    break;
                }
            }
            reader.reset();
            if (complete) {
                walk.body.addCompletedDir(folder);
                if (walk.body.completedDirCount() >= options_.batchSize) {
                    co_await _flush(walk);
                }
            }
        }
    }
}

} // namespace quillbox
