#pragma once

#include "files/path_rules.h"
#include "index/indexer.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <functional>
#include <optional>

namespace quillbox {

// What the index is missing, as the walks tell it, for the status: the walks cut at their most
// entries, and the items the index cannot carry. A later walk over the same place replaces what an
// earlier one told of it. Used on the engine's thread only.
class IndexLimits {
public:
    explicit IndexLimits(const PathRules& rules) : rules_(&rules) {}

    // Takes a walk's report; true when what the status says changed.
    bool record(const WalkLimits& walk);

    // "Indexed the first 1,000,000 items of /data; the rest is not visible in Pellomar", one per
    // walk cut, in the order cut.
    QStringList notices() const;
    std::int64_t skippedCount() const;
    // The first WalkLimits::maxListedSkipped of them, each once.
    QStringList skipped() const;

    // The notice for a walk cut at `maxEntries`.
    static QString cappedNotice(const QString& start, std::int64_t maxEntries);

private:
    struct Told {
        QString start;
        bool recursive = true;
        std::int64_t skippedCount = 0;
        QStringList skipped;
    };
    const PathRules* rules_;
    QList<Told> skipped_;
    QList<std::pair<QString, QString>> capped_; // start, notice
};

// "minute", "10 minutes": how often something is done, after "every".
QString everyMinutes(qint64 minutes);

// The status line for `count` folders that change notifications do not reach, looked at every
// `minutes`; with the system's `watchLimit` when it is the limit that was reached, and the
// setting that watches them all.
QString unwatchedNotice(std::int64_t count, std::optional<std::int64_t> watchLimit, qint64 minutes);

} // namespace quillbox
