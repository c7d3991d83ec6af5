#pragma once

namespace quillbox {

// Registers the window program's C++ types for QML under the import "Quillbox 1.0" and loads the
// icon font. Called once by main() and by the screen tests, after the application object exists.
void registerQuillboxTypes();

} // namespace quillbox
