#pragma once

#include <QString>

namespace quillbox {

// The mark left when the user quits the background program from its tray menu: nothing starts it
// again by itself (the every-minute start, an open window) until the user starts Quillbox again or
// signs in anew. The mark lives in a folder of the user's session that the system empties when
// the session ends; each backend names that folder.
class BackgroundHold {
public:
    // Sets the mark. Raises FileSystemError when it cannot be written.
    static void set();
    // Whether the mark is set; any failure to look counts as not set.
    static bool isSet();
    // Removes the mark; nothing to remove is no failure, and neither is a failure to remove it.
    static void clear();

    // The mark's path (its folder may not exist yet).
    static QString path();
};

} // namespace quillbox
