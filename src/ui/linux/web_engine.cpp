#include "ui/web_engine.h"

#include <QByteArray>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

namespace quillbox {

void prepareWebEngine() {
    QtWebEngineQuick::initialize();
}

void startWebEngineDark() {
    // The web engine reads its flags when the first page is made.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --force-dark-mode").trimmed());
}

} // namespace quillbox
