#pragma once

#include "files/private_places.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace quillbox {

// The agent's own folders, each from the part of the program that decides it: the settings and
// the token's protection (settings_files), the preview cache (thumbnail_cache), the activity log
// (activity_log) and the locks. `extra` adds folders a run was given instead (a test's cache).
QStringList agentOwnFolders(const QStringList& extra = {});

// The private places of this user: the agent's own folders and the credential places of the home
// folder.
std::shared_ptr<const PrivatePlaces> agentPrivatePlaces(const QStringList& extra = {});

// The folder of the preview cache, in the system's own form.
QString agentPreviewFolder();

} // namespace quillbox
