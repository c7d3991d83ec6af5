#pragma once

namespace quillbox {

class ColorScheme;

// Registers the window program's C++ types for QML under the import "Quillbox 1.0" and loads the
// icon font. Called once by main() and by the screen tests, after the application object exists.
// The light or dark choice is the given ColorScheme, or one made for each QML engine.
void registerQuillboxTypes(ColorScheme* colorScheme = nullptr);

} // namespace quillbox
