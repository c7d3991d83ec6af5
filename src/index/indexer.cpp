#include "index/indexer.h"

#include "core/agent_model.h"
#include "core/worker.h"
#include "files/rooted.h"
#include "index/log.h"

#include <QHash>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSet>
#include <QThreadPool>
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
    if (skipItem(path, nativePathRules().basename(path))) {
        return true;
    }
    const std::shared_ptr<const PrivatePlaces> places = currentPrivatePlaces();
    return places && places->placeAtOrOf(path) != nullptr;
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

namespace {

// The threads that walks list folders and write request bodies on: a pool of their own, so that a
// walk never waits behind the shared pool's long jobs (copies, thumbnails). Never destroyed, like
// the pool of time-limited jobs.
QThreadPool* walkThreads() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool();
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return pool;
}

// A folder of a walk whose subfolders wait on the stack. It holds its descriptor while the walk
// holds few; beyond that it is reopened by name from the nearest ancestor that holds one (never
// following a link), so a deep tree cannot use up the process's descriptors. Only a folder without
// a descriptor keeps its parent; a folder goes (and closes) once it is listed and its subfolders
// are open.
struct HeldFolder {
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

// A folder on a walk's stack.
struct PendingFolder {
    std::shared_ptr<HeldFolder> parent; // none for the start
    QString name;
    QString path;
    QStringList relative; // the components below the root, while the root has ignore patterns
};

// The folder a walk is listing. Every child's path is `pathHead` and its name; its parent's path is
// the folder itself without a trailing separator.
struct Listing {
    std::shared_ptr<HeldFolder> folder;
    std::optional<files::FolderReader> reader;
    QString path;
    QStringList relative;
    std::string pathHead;
    std::optional<std::string> parentText;
    bool holdsRoot = false;
    bool complete = true;
};

// One walk between its batches: the folders still to list, the one being listed and the batch
// being written. Each batch is written by one job on a walk thread, and the next job starts only
// once the one before it has finished, so no two threads ever touch it at once.
class Walker {
public:
    // One request's body and the entries it carries.
    struct Batch {
        QByteArray body;
        std::int64_t entries = 0;
    };

    Walker(std::shared_ptr<const Sandbox> sandbox, SandboxedPath start, bool recursive, int batchSize,
           std::int64_t maxEntries)
        : sandbox_(std::move(sandbox)), start_(std::move(start)), recursive_(recursive),
          batchSize_(batchSize), maxEntries_(maxEntries), scanId_(newScanId()),
          ignore_(&sandbox_->ignoreRulesOf(start_.root())) {}

    // The next request's body: a full batch, or what is left at the end of the walk; none once
    // everything was handed out.
    std::optional<Batch> next() {
        rooted::checkpoint("walking"); // on the walk's own thread
        if (!started_) {
            started_ = true;
            _begin();
        }
        while (!_full() && (listing_ || _openNext())) {
            _list();
        }
        if (body_.isEmpty()) {
            return std::nullopt;
        }
        Batch batch;
        batch.entries = body_.entryCount();
        batch.body = body_.finish(scanId_);
        return batch;
    }

    // The entries produced so far.
    std::int64_t count() const noexcept { return count_; }
    // What was left out; read once the walk is over.
    WalkLimits limits() const {
        WalkLimits limits;
        limits.start = start_.path();
        limits.recursive = recursive_;
        limits.capped = capped_;
        limits.entries = count_;
        limits.skippedCount = skippedCount_;
        limits.skipped = skipped_;
        return limits;
    }

private:
    bool _full() const { return body_.entryCount() >= batchSize_ || body_.completedDirCount() >= batchSize_; }

    void _add(std::string_view pathHead, QStringView pathTail, const std::optional<std::string>& parent,
              const QString& name, const files::Details& details, std::optional<bool> isDirectory) {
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
        body_.add(entry);
        ++count_;
    }

    // Whether the listed item is one of the private places (the agent's own folders, credentials),
    // by its identity or its path. A listing that gives no identity (Windows) is asked again for
    // the items whose name a place has.
    bool _isPrivate(const Listing& listing, const QString& path,
                    const std::optional<files::Details>& details) {
        const PrivatePlaces* places = sandbox_->privatePlaces().get();
        if (places == nullptr) {
            return false;
        }
        const bool named = places->hasName(item_.name);
        std::optional<files::Identity> identity;
        if (details && details->fileId != 0) {
            identity = files::Identity{details->device, details->fileId};
        } else if (named && listing.folder->folder) {
            if (const std::optional<files::Details> asked = listing.folder->folder->detailsOf(item_.name)) {
                identity = files::Identity{asked->device, asked->fileId};
            }
        }
        return (identity && places->placeOf(*identity) != nullptr) ||
               (named && places->placeAt(path) != nullptr);
    }

    // The start's own entry; a folder goes on the stack. The start is reached beneath its root.
    void _begin() {
        std::optional<files::Folder> start;
        std::optional<files::Details> details;
        try {
            const files::Place place = rooted::locate(start_);
            details = place.name.isEmpty() ? place.folder->details() : place.folder->detailsOf(place.name);
            if (details && details->kind == files::Kind::folder) {
                start = place.name.isEmpty() ? place.folder->duplicate() : place.folder->folder(place.name);
            }
        } catch (const FileSystemError&) {
            details.reset();
        }
        if (!details || (details->kind != files::Kind::file && details->kind != files::Kind::folder)) {
            return;
        }
        const QString& path = start_.path();
        const bool root = sandbox_->isRoot(path);
        std::optional<std::string> parent;
        if (!root) {
            parent = jsonText(sandbox_->rules().dirname(path));
        }
        _add({}, path, parent, displayName(path, root), *details, std::nullopt);
        if (start) {
            top_ = std::make_shared<HeldFolder>(nullptr, QString(), std::move(*start), held_);
            stack_.push_back(
                {nullptr, QString(), path, ignore_->isEmpty() ? QStringList() : start_.components()});
        }
    }

    // Takes folders from the stack until one opens as the listing; false when none is left, or the
    // walk has produced all the entries it may.
    bool _openNext() {
        const PathRules& rules = sandbox_->rules();
        while (!stack_.empty() && count_ < maxEntries_) {
            PendingFolder pending = std::move(stack_.back());
            stack_.pop_back();
            Listing& listing = listing_.emplace();
            try {
                if (pending.parent) {
                    listing.folder = std::make_shared<HeldFolder>(pending.parent, pending.name,
                                                                  pending.parent->open(pending.name), held_);
                } else {
                    listing.folder = std::move(top_);
                }
                listing.reader.emplace(*listing.folder->folder);
            } catch (const FileSystemError&) {
                listing_.reset();
                continue; // may not be read, vanished, or turned into a link: not complete
            }
            pending.parent.reset();
            if (*held_ > Indexer::maxHeldFolders) {
                listing.folder->folder.reset(); // its subfolders reopen it through its ancestors
                --*held_;
            } else {
                // It opens its subfolders itself: its ancestors need not stay open for it, and a
                // deep chain of folders holds only the few it is listing.
                listing.folder->parent.reset();
            }
            const QString probe = rules.join(pending.path, QStringLiteral("x"));
            listing.pathHead = jsonText(QStringView(probe).chopped(1));
            listing.parentText = jsonText(rules.dirname(probe));
            listing.holdsRoot = sandbox_->holdsRoot(pending.path);
            listing.path = std::move(pending.path);
            listing.relative = std::move(pending.relative);
            return true;
        }
        return false;
    }

    // Lists until the batch is full or the listing has ended; a listing that ran to its end makes
    // its folder complete.
    void _list() {
        Listing& listing = *listing_;
        const PathRules& rules = sandbox_->rules();
        const std::optional<std::string> noParent;
        bool ended = false;
        while (!ended && body_.entryCount() < batchSize_) {
            try {
                ended = !listing.reader->next(item_);
            } catch (const FileSystemError&) {
                listing.complete = false;
                ended = true;
            }
            if (ended) {
                break;
            }
            if (!item_.validName) {
                // The index carries Unicode names only: said, never dropped in silence.
                if (++skippedCount_ <= WalkLimits::maxListedSkipped) {
                    skipped_.append(rules.join(listing.path, item_.shownName));
                }
                continue;
            }
            if (item_.kind == files::Kind::link) {
                continue;
            }
            QString childPath = rules.join(listing.path, item_.name);
            if (skipItem(childPath, item_.name)) {
                continue;
            }
            const std::optional<files::Details> details = listing.reader->details();
            if (_isPrivate(listing, childPath, details)) {
                continue;
            }
            // What the user keeps from the server is neither listed nor walked into.
            if (!ignore_->isEmpty() &&
                ignore_->excludesChild(listing.relative, item_.name,
                                       (details ? details->kind : item_.kind) == files::Kind::folder)) {
                continue;
            }
            const bool root = listing.holdsRoot && sandbox_->isRoot(childPath);
            const std::optional<std::string>& parent = root ? noParent : listing.parentText;
            const QString name = root ? displayName(childPath, true) : item_.name;
            if (!details) {
                _add(listing.pathHead, item_.name, parent, name, files::Details{},
                     item_.kind == files::Kind::folder);
            } else if (details->kind == files::Kind::file || details->kind == files::Kind::folder) {
                _add(listing.pathHead, item_.name, parent, name, *details, std::nullopt);
                if (recursive_ && details->kind == files::Kind::folder) {
                    stack_.push_back(
                        {listing.folder, item_.name, std::move(childPath),
                         ignore_->isEmpty() ? QStringList() : listing.relative + QStringList{item_.name}});
                }
            } else {
                continue; // a link swapped in since the listing, a pipe, a device
            }
            if (count_ >= maxEntries_) {
                listing.complete = false; // stopped at the cap
                ended = true;
                try {
                    capped_ = !stack_.empty() || listing.reader->next(item_);
                } catch (const FileSystemError&) {
                    capped_ = true; // what is left cannot be told
                }
                if (capped_) {
                    qCInfo(indexLog) << "The walk stopped at its cap of" << maxEntries_ << "items";
                }
            }
        }
        if (ended) {
            if (listing.complete) {
                body_.addCompletedDir(listing.path);
            }
            listing_.reset();
        }
    }

    std::shared_ptr<const Sandbox> sandbox_;
    SandboxedPath start_;
    bool recursive_;
    int batchSize_;
    std::int64_t maxEntries_;
    QString scanId_;
    bool started_ = false;
    IndexBody body_;
    std::int64_t count_ = 0;
    bool capped_ = false;
    std::int64_t skippedCount_ = 0;
    QStringList skipped_;
    std::shared_ptr<int> held_ = std::make_shared<int>(0); // descriptors the walk holds
    std::shared_ptr<HeldFolder> top_;                      // the start, until it is listed
    std::vector<PendingFolder> stack_;
    std::optional<Listing> listing_;
    files::FolderReader::Entry item_;
    const IgnoreRules* ignore_; // the start's root's, owned by the sandbox
};

} // namespace

Indexer::Indexer(std::shared_ptr<AgentApi> api, std::shared_ptr<const Sandbox> sandbox,
                 IndexerOptions options)
    : api_(std::move(api)), sandbox_(std::move(sandbox)), options_(std::move(options)) {
    if (!options_.clock) {
        options_.clock = systemClock();
    }
    wait_ = [clock = options_.clock](Milliseconds wait) { return clock->sleep(wait); };
    if (options_.stop.stop_possible()) {
        wait_ = stoppableDelay(wait_, options_.stop);
        onStop_.emplace(options_.stop, [abort = abort_] { abort->abort(); });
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

QCoro::Task<void> Indexer::_send(QByteArray body) {
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto request = api_->sendIndex(body, abort_);
            co_await std::move(request);
            co_return;
        } catch (const UnauthorizedException&) {
            throw;
        } catch (const RequestAborted&) {
            // Called off by the stop, not failed.
            throw DeferCommand(QString::fromLatin1(engineStoppingMessage));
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
        auto waiting = wait_(wait);
        co_await std::move(waiting);
        if (options_.stop.stop_requested()) {
            throw DeferCommand(QString::fromLatin1(engineStoppingMessage));
        }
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

QCoro::Task<std::int64_t> Indexer::indexPath(SandboxedPath path, bool recursive, Progress onProgress) {
    const auto walker = std::make_shared<Walker>(sandbox_, std::move(path), recursive, options_.batchSize,
                                                 options_.maxEntries);
    const auto nextBatch = [walker] { return walker->next(); };
    auto writing = startOnWorker(walkThreads(), nextBatch);
    auto written = co_await writing;
    std::optional<Walker::Batch> batch = written.take();
    std::int64_t sent = 0;
    std::exception_ptr failure;
    try {
        while (batch) {
            if (options_.stop.stop_requested()) {
                throw DeferCommand(QString::fromLatin1(engineStoppingMessage));
            }
            // The next batch is written while this one is under way.
            writing = startOnWorker(walkThreads(), nextBatch);
            auto sending = _send(std::move(batch->body));
            co_await std::move(sending);
            sent += batch->entries;
            if (batch->entries > 0 && onProgress) {
                onProgress(sent);
            }
            written = co_await writing;
            batch = written.take();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A batch still being written is seen to its end first, so the walk holds nothing open
        // once it has failed.
        if (!writing.isFinished()) {
            co_await writing;
        }
        std::rethrow_exception(failure);
    }
    if (options_.onWalkEnd) {
        options_.onWalkEnd(walker->limits());
    }
    co_return walker->count();
}

} // namespace quillbox
