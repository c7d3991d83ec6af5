#include "ui/activity_view_model.h"

#include "activity/activity_restore.h"
#include "activity/activity_words.h"
#include "core/errors.h"
#include "files/path_rules.h"
#include "ui/show_in_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace quillbox {

namespace {

// How long the notice about a restore stays, the same for success and failure.
constexpr int noticeMs = 4000;

const std::pair<const char*, const char*> filterNames[] = {
    {"all", "All"},         {"changes", "Changes"},   {"reads", "Views"}, {"transfers", "Transfers"},
    {"folders", "Folders"}, {"previews", "Previews"},
};

// Made on every visit of a folder of pictures, previews would bury everything else: they are
// shown only under their own filter, one line per minute.
const QString previewsGroup = QStringLiteral("previews");

bool shownUnder(const QString& filter, const QString& group) {
    return filter == group || (filter == QLatin1String("all") && group != previewsGroup);
}

// The minute a record falls in, for grouping previews.
qint64 minuteOf(const ActivityRecord& record) {
    return record.at.toSecsSinceEpoch() / 60;
}

// "done" shares the last return with a value outside the enum. Without a default label a compiler
// can warn when an outcome is added and not handled here.
QString toneOf(ActivityRecord::Outcome outcome) {
    switch (outcome) {
    case ActivityRecord::Outcome::failed:
        return QStringLiteral("error");
    case ActivityRecord::Outcome::deferred:
        return QStringLiteral("orange");
    case ActivityRecord::Outcome::done:
        break;
    }
    return QStringLiteral("grey");
}

} // namespace

ActivityViewModel::ActivityViewModel(QObject* parent)
    : ControllerViewModel(parent), show_([](const QString& path) { quillbox::showInFolder(path); }) {
    // One write to the log may set off several of these. That costs little, as reload() leaves the
    // lists alone when nothing new was read.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &ActivityViewModel::reload);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &ActivityViewModel::reload);
    connect(&poll_, &QTimer::timeout, this, &ActivityViewModel::reload);
    poll_.start(pollMs);
    // roots_ is still empty here, so no item can be restored until rebuild() brings the shared
    // folders.
    setLogFolder(ActivityLog::defaultDir());
}

ActivityViewModel::~ActivityViewModel() = default;

QVariantList ActivityViewModel::filters() {
    QVariantList list;
    for (const auto& [key, label] : filterNames) {
        list.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                                {QStringLiteral("label"), QString::fromLatin1(label)}});
    }
    return list;
}

void ActivityViewModel::setLogFolder(const QString& folder) {
    // The test of log_ matters on the first call: logFolder_ starts empty, so an empty folder
    // would otherwise pass for one that is already open.
    if (folder == logFolder_ && log_) {
        return;
    }
    logFolder_ = folder;
    log_ = std::make_unique<ActivityLog>(folder);
    reader_ = std::make_unique<ActivityReader>(*log_);
    records_ = reader_->readAll();
    // The oldest records are at the front: of 2300 records the first 300 go. Without the test, a
    // shorter list would give an iterator before begin().
    if (records_.size() > keptRecords) {
        records_.erase(records_.begin(), records_.end() - keptRecords);
    }
    _watch();
    _rebuildLists();
}

void ActivityViewModel::rebuild() {
    // Without a config the roots count as empty, which turns canRestore off for every item. The
    // comparison keeps other controller notifications from rebuilding the lists.
    const QStringList roots = controller()->config() ? controller()->config()->roots : QStringList();
    if (roots != roots_) {
        roots_ = roots;
        _rebuildLists();
    }
}

void ActivityViewModel::setFilter(const QString& filter) {
    if (filter == filter_) {
        return;
    }
    // Only items_ follows the filter. A key that matches no group is kept and gives an empty list.
    filter_ = filter;
    _rebuildLists();
}

void ActivityViewModel::reload() {
    if (!reader_) {
        return;
    }
    _watch(); // the file may have been made or replaced since
    std::vector<ActivityRecord> fresh = reader_->readNew();
    // Stopping here keeps the poll from replacing the lists every two seconds. The maps are
    // snapshots: time and canRestore stay as they were at the last rebuild.
    if (fresh.empty()) {
        return;
    }
    for (ActivityRecord& record : fresh) {
        records_.push_back(std::move(record));
    }
    if (records_.size() > keptRecords) {
        records_.erase(records_.begin(), records_.end() - keptRecords);
    }
    _rebuildLists();
}

void ActivityViewModel::_watch() {
    // A watch ends when its file is renamed away (a rotation) or does not exist yet: both are
    // added again whenever they are missing from the watch.
    const QStringList wanted{log_->dir(), log_->file()};
    // The folder is watched as well as the file, because its notification is what tells that a
    // missing log file has appeared; reload() then adds the file here.
    for (const QString& path : wanted) {
        if (QFileInfo::exists(path) && !watcher_.files().contains(path) &&
            !watcher_.directories().contains(path)) {
            watcher_.addPath(path);
        }
    }
}

// Gives null and leaves *index alone when the id is unknown. The index is the distance of the
// found record from the start of records_; pointer and index hold only until records_ next
// changes.
const ActivityRecord* ActivityViewModel::_find(const QString& id, std::size_t* index) const {
    const ActivityRecord* found = findActivity(records_, id);
    if (found && index) {
        *index = static_cast<std::size_t>(found - records_.data());
    }
    return found;
}

// The index must be below records_.size(); it is not checked.
QVariantMap ActivityViewModel::itemFor(std::size_t index, const QDateTime& now) const {
    const ActivityRecord& record = records_[index];
    const ActivityWords words = activityWords(record);
    const QDateTime local = record.at.toLocalTime();
    const QLocale english(QLocale::English);
    // A record of today shows "14:05", an older one "Mar 3, 14:05". Both dates are compared in
    // local time, so the form changes at local midnight.
    const QString time = local.date() == now.toLocalTime().date()
                             ? english.toString(local, QStringLiteral("HH:mm"))
                             : english.toString(local, QStringLiteral("MMM d, HH:mm"));
    // What the file manager shows: where the item is now, else where it was (its folder).
    const QString path = record.outcome == ActivityRecord::Outcome::done && !record.target.isEmpty()
                             ? record.target
                             : record.path;
    // Offered while the item is in a shared folder and, where the deletion named its trash entry,
    // that entry is still there.
    bool shared = false;
    for (const QString& root : roots_) {
        shared = shared || nativePathRules().isWithin(root, record.path);
    }
    // Tested from left to right, so the disk is asked only about a deletion that passed the other
    // tests. A record that names no trash entry skips the disk check.
    const bool canRestore = shared && isRestorable(records_, index) &&
                            (record.trashedAs.isEmpty() || QFileInfo::exists(record.trashedAs));
    return QVariantMap{
        {QStringLiteral("id"), record.id},
        {QStringLiteral("title"), words.title},
        {QStringLiteral("detail"), words.detail},
        {QStringLiteral("message"), record.message},
        {QStringLiteral("outcome"), ActivityRecord::outcomeName(record.outcome)},
        {QStringLiteral("tone"), toneOf(record.outcome)},
        {QStringLiteral("icon"), words.icon},
        {QStringLiteral("group"), words.group},
        {QStringLiteral("time"), time},
        {QStringLiteral("when"), english.toString(local, QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        {QStringLiteral("path"), path},
        {QStringLiteral("canRestore"), canRestore},
    };
}

void ActivityViewModel::_rebuildLists() {
    const QDateTime now = QDateTime::currentDateTime();
    recent_.clear();
    items_.clear();
    // The previews of one minute that made the last item: their sum is its title.
    std::optional<qint64> groupMinute;
    std::int64_t groupPreviews = 0;
    for (std::size_t i = records_.size(); i-- > 0;) {
        const ActivityRecord& record = records_[i];
        const QString group = activityWords(record).group;
        if (recent_.size() < recentCount && group != previewsGroup) {
            recent_.append(itemFor(i, now));
        }
        if (!shownUnder(filter_, group)) {
            continue;
        }
        const bool previews = group == previewsGroup && record.outcome == ActivityRecord::Outcome::done;
        if (previews && groupMinute == minuteOf(record) && !items_.isEmpty()) {
            groupPreviews += record.previews.value_or(0);
            ActivityRecord sum = record;
            sum.previews = groupPreviews;
            QVariantMap item = items_.constLast().toMap();
            item[QStringLiteral("title")] = activityWords(sum).title;
            items_.last() = item;
            continue;
        }
        groupMinute = previews ? std::optional<qint64>(minuteOf(record)) : std::nullopt;
        groupPreviews = record.previews.value_or(0);
        items_.append(itemFor(i, now));
    }
    emit activityChanged();
}

const ActivityRecord* ActivityViewModel::newest() const {
    return records_.empty() ? nullptr : &records_.back();
}

void ActivityViewModel::showInFolder(const QString& id) {
    std::size_t index = 0;
    if (!_find(id, &index)) {
        return;
    }
    const QString path =
        itemFor(index, QDateTime::currentDateTime()).value(QStringLiteral("path")).toString();
    if (!path.isEmpty()) {
        // A deleted or moved item is no longer there: its folder is shown instead.
        show_(QFileInfo::exists(path) ? path : QFileInfo(path).absolutePath());
    }
}

void ActivityViewModel::restore(const QString& id) {
    const ActivityRecord* record = _find(id);
    if (!record) {
        return;
    }
    // The task is dropped and the coroutine runs on by itself. It gets its own copy of the record,
    // because a reload() during the wait may move or erase the one in records_.
    restoring(this, *record, roots_, logFolder_);
}

// Static, with every argument taken by value, so that nothing of the view model is needed until
// the end. The QPointer is null by then if the object was deleted.
QCoro::Task<void> ActivityViewModel::restoring(QPointer<ActivityViewModel> self, ActivityRecord deletion,
                                               QStringList roots, QString logFolder) {
    QString text;
    try {
        // A log object of its own, since setLogFolder() may replace the view model's log_ during
        // the wait.
        ActivityLog log(logFolder);
        auto running = restoreDeletion(std::move(deletion), std::move(roots), log);
        text = QStringLiteral("Restored: ") + co_await std::move(running);
    } catch (const std::exception& failure) {
        text = QStringLiteral("Couldn't restore it: ") + describeFailure(failure);
    }
    if (self) {
        // Before the message, so that the list already holds what was logged meanwhile when the
        // notice appears.
        self->reload();
        emit self->message(text, noticeMs);
    }
}

} // namespace quillbox
