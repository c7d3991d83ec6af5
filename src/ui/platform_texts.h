#pragma once

#include <QString>

namespace quillbox {

// Screen texts that name the desktop the program runs on; each platform's backend words them.

// The home screen's note while the background program keeps the device online.
QString backgroundNoteText();

} // namespace quillbox
