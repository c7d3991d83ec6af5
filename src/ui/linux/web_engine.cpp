#include "ui/web_engine.h"

#include <QByteArray>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <memory>

// Qt GUI's setter of the shared context, exported for the web engine's own start-up but declared in
// no public header.
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace quillbox {

namespace {

QOpenGLContext* shared = nullptr;

// Runs with the application's end, after the web engine's own clean-up (registered later).
void deleteSharedContext() {
    qt_gl_set_global_share_context(nullptr);
    delete shared;
    shared = nullptr;
}

} // namespace

QString prepareWebEngine() {
    if (QOpenGLContext::globalShareContext()) {
        return {};
    }
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        return QStringLiteral("this display offers no OpenGL, which the web view needs");
    }
    shared = context.release();
    qt_gl_set_global_share_context(shared);
    qAddPostRoutine(deleteSharedContext);
    return {};
}

void startWebEngineDark() {
    // The web engine reads its flags when the first page is made.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --force-dark-mode").trimmed());
}

} // namespace quillbox
