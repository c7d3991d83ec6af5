#pragma once

#include <functional>

namespace quillbox::test {

// The application object a test executable's main() creates. Most tests need only an event loop
// (a core application); tests of screens need a GUI application, and tests that start the web
// engine must initialise it before the application exists.
//
// A test file asks for more with a namespace-scope object:
//   static const quillbox::test::ApplicationSetup setup{quillbox::test::ApplicationKind::Gui,
//                                                       [] { QtWebEngineQuick::initialize(); }};
enum class ApplicationKind { Core, Gui };

struct ApplicationSetup {
    ApplicationSetup(ApplicationKind kind, std::function<void()> beforeApplication = {});
};

namespace detail {
struct ApplicationRequest {
    ApplicationKind kind = ApplicationKind::Core;
    std::function<void()> beforeApplication;
};
ApplicationRequest& applicationRequest();
} // namespace detail

} // namespace quillbox::test
