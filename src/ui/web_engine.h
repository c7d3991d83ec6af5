#pragma once

namespace quillbox {

// The embedded web engine's start, where the window has one (ui/<platform>/web_engine.cpp).

// Before the application object is made.
void prepareWebEngine();

// The dashboard page starts dark (its prefers-color-scheme); before the first page is made.
void startWebEngineDark();

} // namespace quillbox
