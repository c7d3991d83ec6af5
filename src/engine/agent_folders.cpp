#include "engine/agent_folders.h"

#include "activity/activity_log.h"
#include "preview/thumbnail_cache.h"
#include "settings/settings_files.h"

#include <QDir>

namespace quillbox {

QStringList agentOwnFolders(const QStringList& extra) {
    const PathRules& rules = nativePathRules();
    QStringList folders = SettingsFiles::ownFolders();
    // The cache's own folder is below the program's folder of the cache base ("Pellomar").
    folders.append(rules.dirname(QDir::toNativeSeparators(thumbnailCacheDir())));
    folders.append(QDir::toNativeSeparators(ActivityLog::defaultDir()));
    for (const QString& folder : extra) {
        if (!folder.isEmpty()) {
            folders.append(QDir::toNativeSeparators(folder));
        }
    }
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

QString agentPreviewFolder() {
    return QDir::toNativeSeparators(thumbnailCacheDir());
}

std::shared_ptr<const PrivatePlaces> agentPrivatePlaces(const QStringList& extra) {
    return std::make_shared<const PrivatePlaces>(agentOwnFolders(extra), QDir::homePath());
}

} // namespace quillbox
