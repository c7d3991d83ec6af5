#pragma once

#include <QString>

namespace quillbox {

// Why a shared folder cannot be reached, in a few words that finish a sentence ("… is missing:
// its drive is not plugged in"). Looks at the folder now: "its drive is not plugged in" (it lay on
// a removable drive, or on a drive letter, that is not there), "it was moved, renamed or deleted",
// "it is no longer a folder", "this user may not open it", or, when it looks fine again, "it could
// not be reached at the last check". Never fails.
QString missingRootReason(const QString& root);

// Whether a missing folder's drive is gone, given the nearest folder above it that is there
// (Linux: that folder is one where removable drives are mounted, or lies in one without being a
// mount point itself). Where drives are drive letters, a gone drive leaves no folder above at all.
bool driveGoneAbove(const QString& nearestFolder);

} // namespace quillbox
