#include "activity/activity_words.h"

#include <QLocale>

namespace quillbox {

namespace {

struct KindWords {
    const char* kind;
    const char* title;
    const char* group;
    const char* icon;
    // The sentence's verb, done and to do ("Renamed", "rename"), and what follows the name.
    const char* done;
    const char* toDo;
    const char* tail;
};

const KindWords kinds[] = {
    {"list", "Listed folder", "reads", "folder_open", "Listed", "list", ""},
    {"thumbnails", "Made previews", "previews", "image", "Made previews", "make previews", ""},
    {"diagnostics", "Sent diagnostics", "reads", "info", "Sent diagnostics", "send diagnostics", ""},
    {"mkdir", "Created folder", "changes", "create_new_folder", "Created folder", "create folder", ""},
    {"rename", "Renamed", "changes", "drive_file_rename_outline", "Renamed", "rename", ""},
    {"move", "Moved", "changes", "drive_file_move", "Moved", "move", ""},
    {"copy", "Copied", "changes", "content_copy", "Copied", "copy", ""},
    {"delete", "Deleted", "changes", "delete", "Deleted", "delete", ""},
    {"restore", "Restored", "changes", "restore_from_trash", "Restored", "restore", ""},
    {"prune", "Removed empty folders", "changes", "folder_delete", "Removed empty folders in",
     "remove empty folders in", ""},
    {"transfer_send", "Sent to the dashboard", "transfers", "upload", "Sent", "send", " to the dashboard"},
    {"transfer_receive", "Received from the dashboard", "transfers", "download", "Received", "receive",
     " from the dashboard"},
    {"scan", "Scanned", "folders", "manage_search", "Scanned", "scan", ""},
    {"root_missing", "Shared folder missing", "folders", "folder_off",
     "Shared folder missing:", "notice a missing shared folder:", ""},
    {"root_back", "Shared folder back", "folders", "folder",
     "Shared folder back:", "notice a shared folder back:", ""},
};

const KindWords* findKind(QStringView kind) {
    for (const KindWords& known : kinds) {
        if (kind == QLatin1String(known.kind)) {
            return &known;
        }
    }
    return nullptr;
}

QString plural(std::int64_t count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// A path of either platform without separators at its end (a root keeps its own), and where its
// last separator stands in it (-1 for none).
QString trimmedPath(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 &&
           (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\')))) {
        trimmed.chop(1);
    }
    return trimmed;
}

qsizetype lastSeparator(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

// The last part of a path of either platform ("report.pdf" of "/home/u/report.pdf"); a root
// ("/", "C:\") is itself.
QString nameOf(const QString& path) {
    const QString trimmed = trimmedPath(path);
    const QString name = trimmed.mid(lastSeparator(trimmed) + 1);
    return name.isEmpty() || name.endsWith(QLatin1Char(':')) ? path : name;
}

QString parentOf(const QString& path) {
    const QString trimmed = trimmedPath(path);
    const qsizetype cut = lastSeparator(trimmed);
    return cut <= 0 ? trimmed.left(1) : trimmed.left(cut);
}

} // namespace

QString activitySize(std::int64_t bytes) {
    if (bytes < 1000) {
        return plural(bytes, "byte", "bytes");
    }
    // As the dashboard writes it: powers of 1000, one decimal under 10.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    const QLocale english(QLocale::English);
    const QString number = value < 9.95 ? english.toString(value, 'f', 1) : english.toString(value, 'f', 0);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

ActivityWords activityWords(const ActivityRecord& record) {
    ActivityWords words{record.kind, QString(), QStringLiteral("changes"), QStringLiteral("bolt")};
    if (const KindWords* known = findKind(record.kind)) {
        words.title = QString::fromLatin1(known->title);
        words.group = QString::fromLatin1(known->group);
        words.icon = QString::fromLatin1(known->icon);
    }
    if (record.kind == QLatin1String("thumbnails") && record.previews) {
        words.title = *record.previews == 1
                          ? QStringLiteral("Made a preview of 1 picture")
                          : QStringLiteral("Made previews of %1 pictures").arg(*record.previews);
    } else if (record.kind == QLatin1String("scan") && record.path.isEmpty()) {
        words.title = QStringLiteral("Scanned all shared folders");
    }
    if (record.local) {
        words.title += QStringLiteral(" (on this computer)");
    }

    QString detail = record.path;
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
    if (!extras.isEmpty()) {
        const QString joined = extras.join(QStringLiteral(", "));
        detail = detail.isEmpty() ? joined : detail + QStringLiteral(" (") + joined + QLatin1Char(')');
    }
    words.detail = detail;
    return words;
}

QString activityLine(const ActivityRecord& record) {
    const KindWords* known = findKind(record.kind);
    const bool done = record.outcome == ActivityRecord::Outcome::done;
    QString verb;
    if (known) {
        verb = QString::fromLatin1(done ? known->done : known->toDo);
    } else {
        verb = done ? record.kind : QStringLiteral("do ") + record.kind;
    }

    // What the verb acts on, by name.
    QString object;
    const QString name = record.path.isEmpty() ? QString() : nameOf(record.path);
    if (record.kind == QLatin1String("thumbnails")) {
        if (record.previews && done) {
            verb = *record.previews == 1
                       ? QStringLiteral("Made a preview of 1 picture")
                       : QStringLiteral("Made previews of %1 pictures").arg(*record.previews);
        }
    } else if (record.kind == QLatin1String("rename") && !record.target.isEmpty()) {
        object = name + QStringLiteral(" to ") + nameOf(record.target);
    } else if ((record.kind == QLatin1String("move") || record.kind == QLatin1String("copy")) &&
               !record.target.isEmpty()) {
        object = name + QStringLiteral(" to ") + nameOf(parentOf(record.target));
    } else if (record.kind == QLatin1String("transfer_receive")) {
        object = nameOf(record.target.isEmpty() ? record.path : record.target);
    } else if (record.kind == QLatin1String("scan")) {
        object = record.path.isEmpty() ? QStringLiteral("all shared folders") : name;
        if (record.items && done) {
            object += QStringLiteral(" (") + plural(*record.items, "item", "items") + QLatin1Char(')');
        }
    } else if (record.kind == QLatin1String("prune")) {
        object = name;
        if (record.items && done) {
            verb = QStringLiteral("Removed ") + plural(*record.items, "empty folder", "empty folders") +
                   QStringLiteral(" in");
        }
    } else {
        object = name;
    }
    if (record.bytes && done && record.kind.startsWith(QLatin1String("transfer_"))) {
        object += QStringLiteral(" (") + activitySize(*record.bytes) + QLatin1Char(')');
    }

    QString line = verb;
    if (!object.isEmpty()) {
        line += QLatin1Char(' ') + object;
    }
    if (known) {
        line += QString::fromLatin1(known->tail);
    }
    switch (record.outcome) {
    case ActivityRecord::Outcome::failed:
        line = QStringLiteral("Couldn't ") + line;
        break;
    case ActivityRecord::Outcome::deferred:
        line = QStringLiteral("Waiting to ") + line;
        break;
    case ActivityRecord::Outcome::done:
        break;
    }
    if (record.local) {
        line += QStringLiteral(" (on this computer)");
    }
    return line;
}

QString statusActivityLine(const QString& lastActivity, const ActivityRecord* newest) {
    // The engine's forms of a command: "<type> ✓" and "<type> failed: <why>".
    static const QString doneMark = QStringLiteral(" ✓");
    static const QString failedMark = QStringLiteral(" failed: ");
    QString kind;
    bool failed = false;
    if (lastActivity.endsWith(doneMark)) {
        kind = lastActivity.chopped(doneMark.size());
    } else if (const qsizetype at = lastActivity.indexOf(failedMark); at > 0) {
        kind = lastActivity.left(at);
        failed = true;
    }
    const KindWords* known = kind.isEmpty() ? nullptr : findKind(kind);
    if (!known) {
        return lastActivity;
    }
    if (newest && newest->kind == kind) {
        return activityLine(*newest);
    }
    if (!failed) {
        return QString::fromLatin1(known->title);
    }
    // Only the first sentence of the reason: the activity list holds the whole of it.
    QString why = lastActivity.mid(lastActivity.indexOf(failedMark) + failedMark.size());
    if (const qsizetype end = why.indexOf(QStringLiteral(". ")); end > 0) {
        why = why.left(end + 1);
    }
    return QStringLiteral("Couldn't ") + QString::fromLatin1(known->toDo) + QStringLiteral(": ") + why;
}

} // namespace quillbox
