#pragma once

#include <QString>

namespace quillbox {

// The embedded web engine's start, where the window has one (ui/<platform>/web_engine.cpp; on
// Windows the dashboard opens in the system browser and there is none).

// Makes ready what the web engine needs before its first view, when the program did not set it up
// before the application object: the OpenGL context that its views share, which the engine reads
// even when it composites in software. Made on first use so that a window without the dashboard
// never loads the GL driver. Returns why it cannot be made (no GL on this display), or nothing.
// Call on the GUI thread.
QString prepareWebEngine();

// The dashboard page starts dark (its prefers-color-scheme); before the first page is made.
void startWebEngineDark();

} // namespace quillbox
