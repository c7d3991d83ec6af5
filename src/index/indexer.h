#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "files/file_system.h"
#include "files/sandbox.h"
#include "index/index_body.h"
#include "server/api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillbox {

// What a walk had to leave out: told when it ends.
struct WalkLimits {
    QString start;            // the path walked
    bool recursive = true;    // the whole tree below it, or its direct children only
    bool capped = false;      // stopped at IndexerOptions::maxEntries with items left
    std::int64_t entries = 0; // what it produced
    std::int64_t skippedCount = 0;
    QStringList skipped; // the first maxListedSkipped of them (names shown as in the status)
    static constexpr int maxListedSkipped = 1000;
};

struct IndexerOptions {
    // The most entries, and the most completed folders, that one index request carries.
    int batchSize = 1000;
    // The first wait before a failed index request is sent again; it doubles for each retry.
    Milliseconds retryDelay{1000};
    // The most entries that one walk produces.
    std::int64_t maxEntries = 1000000;
    // Every retry waits on this; systemClock() by default.
    std::shared_ptr<Clock> clock;
    // The engine's stop: a walk ends at its next batch with DeferCommand, and so does one whose
    // request is under way (the request is called off) or waits to be sent again.
    std::stop_token stop;
    // Told on the calling thread at the end of each walk that ran to its end (not one that
    // failed), also when nothing was left out.
    std::function<void(const WalkLimits&)> onWalkEnd;
};

// Tells the server what the shared folders hold (names, sizes, kinds and dates, never contents):
// walks a file or a folder tree and sends its index entries in batches, with the folders whose
// listing it finished. Keeps no state between walks; several walks may run at once.
class Indexer {
public:
    using Progress = std::function<void(std::int64_t sent)>;

    Indexer(std::shared_ptr<AgentApi> api, std::shared_ptr<const Sandbox> sandbox,
            IndexerOptions options = {});

    // Walks the path (only its direct children unless `recursive`), depth first from an explicit
    // stack, links never followed, and gives the number of entries produced. Every folder is opened
    // from the one that holds it (the start beneath its root), so a folder swapped for a link while
    // the walk waits on the server is not walked into. `onProgress` hears the number of entries sent
    // so far after each request that carried entries. Listings, details and request bodies are made
    // on a thread of their own, each batch while the one before it is under way: never more than
    // one request under way and one batch waiting; the requests and `onProgress` stay on the
    // calling thread. A failed request is retried after 1, 2, 4 and 8 s (retryDelay doubling);
    // refusals (401, and other statuses below 500 but 429) end the walk at once.
    QCoro::Task<std::int64_t> indexPath(SandboxedPath path, bool recursive = true, Progress onProgress = {});
    // The same for a path that the sandbox has not seen (a root, a folder the watcher names): one
    // that it refuses is not walked and gives 0.
    QCoro::Task<std::int64_t> indexPath(QString path, bool recursive = true, Progress onProgress = {});

    // The most folder descriptors one walk keeps open at a time.
    static constexpr int maxHeldFolders = 64;

    // The index entry of an item: with `isDirectory` given, that of an unreadable item (that kind,
    // size 0, no modification time), whatever the details say.
    Json entryFor(const QString& path, const files::Details& details,
                  std::optional<bool> isDirectory = std::nullopt) const;

    const IndexerOptions& options() const noexcept { return options_; }
    // Called off at the stop (IndexerOptions::stop): for the engine's other index requests.
    const std::shared_ptr<RequestAbort>& stopAbort() const noexcept { return abort_; }

private:
    QCoro::Task<void> _send(QByteArray body);
    Json _entry(std::string pathUtf8, std::optional<std::string> parentUtf8, QString name,
                const files::Details& details, std::optional<bool> isDirectory) const;

    std::shared_ptr<AgentApi> api_;
    std::shared_ptr<const Sandbox> sandbox_;
    IndexerOptions options_;
    std::shared_ptr<RequestAbort> abort_ = std::make_shared<RequestAbort>();
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
    Delay wait_; // on the clock, cut short by the stop
};

// Whether an item that a listing reports is left out of the index (and not walked into): the
// agent's own ".quillbox" items, trash and system-metadata folders and files of the desktops, the
// platform's system folders, a user's AppData folder directly below a drive's Users folder, and
// the running program's private places (currentPrivatePlaces: by path or by identity).
bool skipPath(const QString& path);

// A new scan identifier: the current time in microseconds since the epoch as 20 decimal digits, a
// dash, and 8 lower-case hex digits from a secure random source.
QString newScanId();

// The MIME type that the file name's extension maps to in the desktop's MIME database (the name
// only, never the contents; the extension's letter case ignored); nothing when the extension is
// unknown or missing.
std::optional<std::string> mimeTypeForName(const QString& fileName);

// The name shown for an item: the phone's storage volumes by their role when they are shared
// roots, otherwise the last component (a drive or file-system root: the whole path).
QString displayName(const QString& path, bool isRoot);

} // namespace quillbox
