// main() of every test executable: a Qt application object for the event loop, then GoogleTest.
#include "support/application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <memory>

namespace quillbox::test {

namespace detail {
ApplicationRequest& applicationRequest() {
    static ApplicationRequest request;
    return request;
}
} // namespace detail

ApplicationSetup::ApplicationSetup(ApplicationKind kind, std::function<void()> beforeApplication) {
    auto& request = detail::applicationRequest();
    if (kind == ApplicationKind::Gui) {
        request.kind = kind;
    }
    if (beforeApplication) {
        request.beforeApplication = std::move(beforeApplication);
    }
}

} // namespace quillbox::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto& request = quillbox::test::detail::applicationRequest();
    if (request.beforeApplication) {
        request.beforeApplication();
    }
    std::unique_ptr<QCoreApplication> app;
    if (request.kind == quillbox::test::ApplicationKind::Gui) {
        // Tests never draw on a real display (test discovery runs without the test environment).
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
