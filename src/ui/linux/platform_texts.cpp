/*
 * Supplies the Linux wording of the note about running on after the window closes.
 */
#include "ui/platform_texts.h"

namespace quillbox {

QString backgroundNoteText() {
    return QStringLiteral("Pellomar keeps running in the background when you close this window, and starts "
                          "when you sign in. Look for its icon in the system tray.");
}

} // namespace quillbox
