// main() of the screen tests: a GUI application object (offscreen unless told otherwise), the
// window program's style and QML types, then GoogleTest.
#include "ui/qml_types.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <gtest/gtest.h>

#ifdef QUILLBOX_TEST_WEBENGINE
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef QUILLBOX_TEST_WEBENGINE
    QtWebEngineQuick::initialize();
#endif
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    quillbox::registerQuillboxTypes();
    return RUN_ALL_TESTS();
}
