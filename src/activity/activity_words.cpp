/*
 * Turns an activity record into English text for display. A table gives the title, filter group
 * and icon of each known kind; the record's own counts, paths and sizes then refine the title and
 * build the detail. The one-line form starts from the same title but picks a single path and adds
 * the outcome. Nothing here keeps state or changes the record.
 */
#include "activity/activity_words.h"

#include <QLocale>

namespace quillbox {

namespace {

struct KindWords {
    const char* kind;
    const char* title;
    const char* group;
    const char* icon;
};

// A kind must appear once: the lookup runs through the whole table, so a later duplicate would
// win.
const KindWords kinds[] = {
    {"list", "Listed folder", "reads", "folder_open"},
    {"thumbnails", "Made previews", "reads", "image"},
    {"diagnostics", "Sent diagnostics", "reads", "info"},
    {"mkdir", "Created folder", "changes", "create_new_folder"},
    {"rename", "Renamed", "changes", "drive_file_rename_outline"},
    {"move", "Moved", "changes", "drive_file_move"},
    {"copy", "Copied", "changes", "content_copy"},
    {"delete", "Deleted", "changes", "delete"},
    {"restore", "Restored", "changes", "restore_from_trash"},
    {"prune", "Removed empty folders", "changes", "folder_delete"},
    {"transfer_send", "Uploaded", "transfers", "upload"},
    {"transfer_receive", "Downloaded", "transfers", "download"},
    {"scan", "Scanned", "folders", "manage_search"},
    {"root_missing", "Shared folder missing", "folders", "folder_off"},
    {"root_back", "Shared folder back", "folders", "folder"},
};

QString plural(std::int64_t count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

// Below 1024 the exact count is shown, so 1 gives "1 byte" and 1023 gives "1023 bytes".
QString activitySize(std::int64_t bytes) {
    if (bytes < 1024) {
        return plural(bytes, "byte", "bytes");
    }
    // The traditional format divides by 1024, so 1536 bytes show as 1.5 of the next unit. English
    // is fixed to match the other words, whatever the user's locale.
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

ActivityWords activityWords(const ActivityRecord& record) {
    // Defaults for a kind the table lacks: its raw name becomes the title, so the record still
    // shows up under "changes".
    ActivityWords words{record.kind, QString(), QStringLiteral("changes"), QStringLiteral("bolt")};
    for (const KindWords& known : kinds) {
        if (record.kind == QLatin1String(known.kind)) {
            words.title = QString::fromLatin1(known.title);
            words.group = QString::fromLatin1(known.group);
            words.icon = QString::fromLatin1(known.icon);
        }
    }
    // Without a count, as when the command failed, the table's "Made previews" stays.
    if (record.kind == QLatin1String("thumbnails") && record.previews) {
        words.title = QStringLiteral("Made ") + plural(*record.previews, "preview", "previews");
    } else if (record.kind == QLatin1String("scan") && record.path.isEmpty()) {
        words.title = QStringLiteral("Scanned all shared folders");
    }
    // Must follow the title changes above, which would overwrite the suffix.
    if (record.local) {
        words.title += QStringLiteral(" (on this computer)");
    }

    QString detail = record.path;
    // An item restored to its own path is shown once, without an arrow. A download has only a
    // target, which then stands alone.
    if (!record.target.isEmpty() && record.target != record.path) {
        detail = detail.isEmpty() ? record.target : detail + QStringLiteral(" → ") + record.target;
    }
    QStringList extras;
    if (record.bytes) {
        extras.append(activitySize(*record.bytes));
    }
    if (record.items) {
        extras.append(record.kind == QLatin1String("prune") ? plural(*record.items, "folder", "folders")
                                                            : plural(*record.items, "item", "items"));
    }
    // A path "/a" with 1 byte gives "/a (1 byte)"; a full scan without a path gives just "20
    // items".
    if (!extras.isEmpty()) {
        const QString joined = extras.join(QStringLiteral(", "));
        detail = detail.isEmpty() ? joined : detail + QStringLiteral(" (") + joined + QLatin1Char(')');
    }
    words.detail = detail;
    return words;
}

QString activityLine(const ActivityRecord& record) {
    const ActivityWords words = activityWords(record);
    QString line = words.title;
    // The target wins because it tells where the item is now.
    const QString shown = record.target.isEmpty() ? record.path : record.target;
    if (!shown.isEmpty()) {
        line += QStringLiteral(": ") + shown;
    }
    switch (record.outcome) {
    case ActivityRecord::Outcome::failed:
        line += QStringLiteral(" — failed");
        break;
    case ActivityRecord::Outcome::deferred:
        line += QStringLiteral(" — waiting");
        break;
    case ActivityRecord::Outcome::done:
        break;
    }
    return line;
}

} // namespace quillbox
