#include "engine/index_limits.h"

#include <QLocale>
#include <QSet>

namespace quillbox {

QString IndexLimits::cappedNotice(const QString& start, std::int64_t maxEntries) {
    return QStringLiteral("Indexed the first %1 items of %2; the rest is not visible in Pellomar")
        .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(maxEntries)), start);
}

bool IndexLimits::record(const WalkLimits& walk) {
    const QStringList noticesBefore = notices();
    const std::int64_t countBefore = skippedCount();
    const QStringList skippedBefore = skipped();

    // A whole tree walked again replaces everything told of it and below it; a folder listed
    // again replaces what its last listing told.
    const auto covered = [&](const Told& told) {
        return walk.recursive ? rules_->equalsOrIsWithin(walk.start, told.start)
                              : !told.recursive && rules_->same(walk.start, told.start);
    };
    skipped_.removeIf(covered);
    if (walk.skippedCount > 0) {
        skipped_.append({walk.start, walk.recursive, walk.skippedCount, walk.skipped});
    }
    if (walk.recursive) {
        capped_.removeIf([&](const auto& entry) { return rules_->same(entry.first, walk.start); });
        if (walk.capped) {
            capped_.append({walk.start, cappedNotice(walk.start, walk.entries)});
        }
    }
    return notices() != noticesBefore || skippedCount() != countBefore || skipped() != skippedBefore;
}

QStringList IndexLimits::notices() const {
    QStringList notices;
    for (const auto& [start, notice] : capped_) {
        notices.append(notice);
    }
    return notices;
}

std::int64_t IndexLimits::skippedCount() const {
    // Items listed by two reports (a folder's listing and its tree's walk) count once.
    std::int64_t unlisted = 0;
    QSet<QString> listed;
    for (const Told& told : skipped_) {
        unlisted += told.skippedCount - told.skipped.size();
        for (const QString& item : told.skipped) {
            listed.insert(item);
        }
    }
    return unlisted + listed.size();
}

QStringList IndexLimits::skipped() const {
    QStringList list;
    QSet<QString> seen;
    for (const Told& told : skipped_) {
        for (const QString& item : told.skipped) {
            if (list.size() >= WalkLimits::maxListedSkipped) {
                return list;
            }
            if (!seen.contains(item)) {
                seen.insert(item);
                list.append(item);
            }
        }
    }
    return list;
}

QString everyMinutes(qint64 minutes) {
    return minutes == 1 ? QStringLiteral("minute") : QStringLiteral("%1 minutes").arg(minutes);
}

QString unwatchedNotice(std::int64_t count, std::optional<std::int64_t> watchLimit, qint64 minutes) {
    QString line = count == 1 ? QStringLiteral("1 folder is not watched for changes")
                              : QStringLiteral("%1 folders are not watched for changes").arg(count);
    if (watchLimit) {
        line += QStringLiteral(" (the system's limit of %1 watches was reached)").arg(*watchLimit);
    }
    line += (count == 1 ? QStringLiteral("; it is checked every %1.")
                        : QStringLiteral("; they are checked every %1."))
                .arg(everyMinutes(minutes));
    if (watchLimit) {
        // Room for these folders and as many again, never less than the usual generous setting.
        std::int64_t raised = 524288;
        while (raised <= *watchLimit || raised < *watchLimit + 2 * count) {
            raised *= 2;
        }
        line += QStringLiteral(" To watch them all: sudo sysctl fs.inotify.max_user_watches=%1").arg(raised);
    }
    return line;
}

} // namespace quillbox
