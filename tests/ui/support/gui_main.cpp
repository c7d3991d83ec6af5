// main() of the screen tests: an application object (offscreen unless told otherwise), the
// window program's style and QML types, then GoogleTest.
#include "ui/qml_types.h"

#include <QApplication>
#include <QQuickStyle>
#include <gtest/gtest.h>

#ifdef QUILLBOX_TEST_WEBENGINE
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#endif

// Under the leak checker: Qt Quick's software scene graph (the one an offscreen window gets)
// keeps the texture and the image of every picture it drew in its caches past the end of the
// program. Those allocations are Qt's own; they are recognised by their full stack, so the
// screen tests record full stacks. Only sanitizer builds call these two functions.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:QSGRenderContext::textureForFactory\n"
           "leak:QQuickTextureFactory::textureFactoryForImage\n"
           "leak:QQuickImage::updatePaintNode\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef QUILLBOX_TEST_WEBENGINE
    QtWebEngineQuick::initialize();
#endif
    // A widgets application: the tests are built with Qt Widgets (the background program's library),
    // and Qt Test's mouse events then take the application for one.
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    quillbox::registerQuillboxTypes();
    return RUN_ALL_TESTS();
}
