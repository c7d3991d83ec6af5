#pragma once

#include "activity/activity_log.h"
#include "ui/controller_view_model.h"

#include <QCoro/QCoroTask>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

namespace quillbox {

// The activity section of the home screen and its full list: what the agent did on this computer,
// newest first, read from the activity log and followed as it grows (a watch on the file and its
// folder, and a light poll as the safety net). Each item can be shown in the file manager, and a
// deletion whose item is still in the trash can be restored.
class ActivityViewModel : public ControllerViewModel {
    Q_OBJECT
    // The folder of the log; the default is ActivityLog::defaultDir(). Tests put in their own.
    Q_PROPERTY(QString logFolder READ logFolder WRITE setLogFolder NOTIFY activityChanged)
    // The newest few items for the home screen; one map per item (see itemFor).
    Q_PROPERTY(QVariantList recent READ recent NOTIFY activityChanged)
    // Every item of the chosen kind, newest first.
    Q_PROPERTY(QVariantList items READ items NOTIFY activityChanged)
    // "all", "changes", "reads", "transfers" or "folders".
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY activityChanged)
    // One map per filter: key, label.
    Q_PROPERTY(QVariantList filters READ filters CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY activityChanged)

public:
    static constexpr int recentCount = 4;
    // Records kept in memory for the list: the newest this many.
    static constexpr std::size_t keptRecords = 2000;
    static constexpr int pollMs = 2000;

    explicit ActivityViewModel(QObject* parent = nullptr);
    ~ActivityViewModel() override;

    const QString& logFolder() const { return logFolder_; }
    void setLogFolder(const QString& folder);
    const QVariantList& recent() const { return recent_; }
    const QVariantList& items() const { return items_; }
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    static QVariantList filters();
    int count() const { return static_cast<int>(records_.size()); }

    // How the file manager is asked; showInFolder() unless replaced.
    void setShowInFolder(std::function<void(const QString&)> show) { show_ = std::move(show); }

    // Reads what was appended to the log since the last look.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void showInFolder(const QString& id);
    Q_INVOKABLE void restore(const QString& id);

    // The map of one record: id, title, detail, message, outcome, tone, icon, time, when, group,
    // path (what "Show in folder" shows; empty when there is nothing to show) and canRestore.
    QVariantMap itemFor(std::size_t index, const QDateTime& now) const;
    // The newest record read, for the status card; null while there is none.
    const ActivityRecord* newest() const;

signals:
    void activityChanged();
    // A short notice for the snack bar, shown for the given time.
    void message(const QString& text, int milliseconds);

protected:
    // The shared folders decide which deletions can be restored: the lists follow a change of them.
    void rebuild() override;

private:
    static QCoro::Task<void> restoring(QPointer<ActivityViewModel> self, ActivityRecord deletion,
                                       QStringList roots, QString logFolder);
    void _open();
    void _watch();
    void _rebuildLists();
    const ActivityRecord* _find(const QString& id, std::size_t* index = nullptr) const;

    QString logFolder_;
    std::unique_ptr<ActivityLog> log_;
    std::unique_ptr<ActivityReader> reader_;
    std::vector<ActivityRecord> records_;
    QString filter_ = QStringLiteral("all");
    QStringList roots_;
    QVariantList recent_;
    QVariantList items_;
    QFileSystemWatcher watcher_;
    QTimer poll_;
    std::function<void(const QString&)> show_;
};

} // namespace quillbox
