#pragma once

#include "activity/activity_log.h"

#include <QString>

namespace quillbox {

// How every front end (the window, the tray, the command line) names an activity record, so that
// they never drift apart.
struct ActivityWords {
    // What happened, in a few words: "Deleted", "Moved", "Made 3 previews", "Shared folder missing".
    QString title;
    // The paths and sizes: "/home/u/a.txt → /home/u/b.txt", "/home/u/film.mkv (1.4 GB)".
    QString detail;
    // The filter group of the record: "changes", "reads", "transfers" or "folders".
    QString group;
    // A Material icon name.
    QString icon;
};

ActivityWords activityWords(const ActivityRecord& record);

// A byte count for a person: "512 bytes", "1.4 MB".
QString activitySize(std::int64_t bytes);

// The one line of a record for the tray and the status summary: the title, the detail's path,
// and "failed"/"waiting" where it did not get done.
QString activityLine(const ActivityRecord& record);

} // namespace quillbox
