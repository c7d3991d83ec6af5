#include "ui/web_engine.h"

namespace quillbox {

// No web engine on Windows: the dashboard opens in the system browser.
QString prepareWebEngine() {
    return QStringLiteral("the dashboard opens in the browser on Windows");
}

void startWebEngineDark() {}

} // namespace quillbox
