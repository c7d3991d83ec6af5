#pragma once

#include "activity/activity_log.h"

#include <QString>

namespace quillbox {

// How every front end (the window, the tray, the command line) names an activity record, so that
// they never drift apart.
struct ActivityWords {
    // What happened, in a few words: "Deleted", "Moved", "Made previews of 3 pictures".
    QString title;
    // The paths and sizes: "/home/u/a.txt → /home/u/b.txt", "/home/u/film.mkv (1.4 GB)".
    QString detail;
    // The filter group of the record: "changes", "reads", "transfers", "folders" or "previews".
    QString group;
    // A Material icon name.
    QString icon;
};

ActivityWords activityWords(const ActivityRecord& record);

// A byte count for a person, in the dashboard's decimal units: "512 bytes", "5.5 MB", "12 MB".
QString activitySize(std::int64_t bytes);

// What happened as one sentence, for the status card and the tray: "Renamed report.pdf to
// report-final.pdf", "Received sunset.jpg (5.5 MB) from the dashboard", "Couldn't delete a.txt".
// Names, not paths: the sentence stays short.
QString activityLine(const ActivityRecord& record);

// The status's last activity (the engine's own short form, which status files keep) as the window
// and the tray show it: a command's "rename ✓" or "restore failed: …" becomes the sentence of the
// newest record of that kind where there is one, else the kind's words; texts already in words
// ("Scanning /home/u/Photos…") stay as they are.
QString statusActivityLine(const QString& lastActivity, const ActivityRecord* newest);

} // namespace quillbox
