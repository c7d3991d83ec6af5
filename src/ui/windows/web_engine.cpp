#include "ui/web_engine.h"

namespace quillbox {

// No web engine on Windows: the dashboard opens in the system browser.
void prepareWebEngine() {}

void startWebEngineDark() {}

} // namespace quillbox
