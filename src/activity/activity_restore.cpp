#include "activity/activity_restore.h"

#include "activity/command_activity.h"
#include "core/agent_model.h"
#include "files/sandbox.h"
#include "trash/platform_trash.h"
#include "trash/trash.h"

namespace quillbox {

namespace {

bool isDeletion(const ActivityRecord& record) {
    return record.kind == QLatin1String("delete") && record.outcome == ActivityRecord::Outcome::done &&
           !record.path.isEmpty();
}

} // namespace

bool isRestorable(const std::vector<ActivityRecord>& records, std::size_t index) {
    if (index >= records.size() || !isDeletion(records[index])) {
        return false;
    }
    const QString& path = records[index].path;
    // Only later restores count: with delete, restore, delete of one path, index 0 is no longer
    // restorable but index 2 is. A failed restore changes nothing.
    for (std::size_t later = index + 1; later < records.size(); ++later) {
        const ActivityRecord& record = records[later];
        if (record.kind == QLatin1String("restore") && record.outcome == ActivityRecord::Outcome::done &&
            record.path == path) {
            return false;
        }
    }
    return true;
}

const ActivityRecord* findActivity(const std::vector<ActivityRecord>& records, const QString& id) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->id == id) {
            // Points into the caller's vector, so it is valid only while that vector is unchanged.
            return &*it;
        }
    }
    return nullptr;
}

QCoro::Task<QString> restoreDeletion(ActivityRecord deletion, QStringList roots, ActivityRecorder& activity) {
    if (!isDeletion(deletion)) {
        throw CommandFailure(QStringLiteral("Only a deletion can be restored"));
    }
    ActivityRecord record = ActivityRecord::now(QStringLiteral("restore"));
    record.local = true;
    record.path = deletion.path;
    std::exception_ptr failure;
    QString placed;
    try {
        auto sandbox = std::make_shared<const Sandbox>(roots);
        const SandboxedPath path = sandbox->resolveChild(deletion.path);
        const std::unique_ptr<Trash> trash = platformTrash(sandbox);
        std::optional<QString> trashedAs;
        if (!deletion.trashedAs.isEmpty()) {
            trashedAs = deletion.trashedAs;
        }
        try {
            auto restoring = trash->restore(path, trashedAs);
            placed = (co_await std::move(restoring)).path();
        } catch (const NotInTrash&) {
            // Thrown inside the outer try, so this refusal is recorded as well.
            throw noLongerInTrash(path.path());
        }
        record.target = placed;
    } catch (...) {
        // Kept rather than rethrown at once, so that success and failure both pass through the
        // single record call below before the caller hears of it.
        failure = std::current_exception();
        commandNotDone(record, failure);
    }
    activity.record(record);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return placed;
}

} // namespace quillbox
