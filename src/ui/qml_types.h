#pragma once

namespace quillbox {

// Makes the view models known to QML under the import "Quillbox 1.0". Called once by main() and
// by the tests, before any screen is loaded.
void registerQuillboxTypes();

} // namespace quillbox
