/*
 * Builds the log record of a server command in two steps. The first takes the paths and announced
 * size from the payload when the command starts; the second completes the same record from either
 * the result or the exception. The second step chooses what to read by the record's kind, so that
 * must be left as the first step set it. Paths taken from JSON are cut to a fixed length in both
 * steps.
 */
#include "activity/command_activity.h"

#include "core/errors.h"
#include "core/json.h"

namespace quillbox {

namespace {

// Paths come from the server: one that is absurdly long is cut, so that a record stays a line.
constexpr qsizetype longestPath = 4096;

QString pathAt(const Json& object, const char* key) {
    return textMember(object, key).left(longestPath);
}

// The folder and name of a download, joined with the separator the folder already uses.
QString joined(const QString& folder, const QString& name) {
    // A name without a folder gives an empty path, since the name alone would not tell where the
    // file went.
    if (folder.isEmpty() || name.isEmpty()) {
        return folder;
    }
    // Backslash is used only when the folder has no slash at all: "C:\docs" and "a.txt" give
    // "C:\docs\a.txt", while "C:/docs" continues with a slash. A folder with neither gets a slash.
    const QChar separator = folder.contains(QLatin1Char('\\')) && !folder.contains(QLatin1Char('/'))
                                ? QLatin1Char('\\')
                                : QLatin1Char('/');
    // A root such as "/" already ends in the separator, so "a.txt" becomes "/a.txt", not
    // "//a.txt".
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

} // namespace

ActivityRecord commandActivity(const AgentCommand& command) {
    ActivityRecord record = ActivityRecord::now(command.type.left(64));
    const Json& payload = command.payload;
    const QString& type = command.type;
    if (type == QLatin1String("move") || type == QLatin1String("copy")) {
        record.path = pathAt(payload, "from");
        record.target = pathAt(payload, "to");
    } else if (type == QLatin1String("transfer_receive")) {
        record.target = joined(pathAt(payload, "folder"), pathAt(payload, "name"));
        record.bytes = integerMember(payload, "totalBytes");
    } else if (type == QLatin1String("thumbnails")) {
        // Only the first path stands for the whole batch. The checks run in this order because
        // indexing an empty array or reading a non-string as text is not allowed.
        if (payload.is_object() && payload.contains("paths") && payload["paths"].is_array() &&
            !payload["paths"].empty() && payload["paths"][0].is_string()) {
            record.path = fromUtf8(payload["paths"][0].get_ref<const std::string&>()).left(longestPath);
        }
    } else {
        record.path = pathAt(payload, "path");
        if (type == QLatin1String("transfer_send")) {
            record.bytes = integerMember(payload, "totalBytes");
        }
    }
    return record;
}

void commandDone(ActivityRecord& record, const Json& result) {
    record.outcome = ActivityRecord::Outcome::done;
    const QString& kind = record.kind;
    if (kind == QLatin1String("thumbnails")) {
        std::int64_t made = 0;
        if (result.is_object() && result.contains("thumbs") && result["thumbs"].is_object()) {
            for (const auto& [name, value] : result["thumbs"].items()) {
                // Only string values count as made: two strings and a null give 2. A result
                // without "thumbs" gives 0, not an absent count.
                made += value.is_string() ? 1 : 0;
            }
        }
        record.previews = made;
    } else if (kind == QLatin1String("prune")) {
        record.items = integerMember(result, "removed");
    } else if (kind == QLatin1String("delete")) {
        record.trashedAs = pathAt(result, "trashedAs");
    } else if (kind == QLatin1String("transfer_receive")) {
        // The path in the result replaces the requested one, as the file may have landed under
        // another name; without it the requested target stays.
        if (const QString placed = pathAt(result, "path"); !placed.isEmpty()) {
            record.target = placed;
        }
        // The size in the result takes precedence over the announced one, which is kept if the
        // result has none.
        if (const auto size = integerMember(result, "sizeBytes")) {
            record.bytes = size;
        }
    } else if (kind != QLatin1String("mkdir")) {
        // A rename, move, copy or restore: where the item is now.
        if (const QString placed = pathAt(result, "path"); !placed.isEmpty()) {
            record.target = placed;
        }
    }
}

void commandNotDone(ActivityRecord& record, const std::exception_ptr& failure) {
    record.outcome = ActivityRecord::Outcome::failed;
    try {
        // Rethrowing is how the stored exception's type is found. The pointer must not be null.
        // Handlers are tried in order, so the deferral comes before the general case.
        std::rethrow_exception(failure);
    } catch (const DeferCommand& defer) {
        record.outcome = ActivityRecord::Outcome::deferred;
        record.message = defer.message();
    } catch (const std::exception& other) {
        record.message = describeFailure(other);
    } catch (...) {
        record.message = QStringLiteral("Unknown error");
    }
}

} // namespace quillbox
