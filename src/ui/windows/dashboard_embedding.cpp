#include "ui/dashboard_launcher.h"

namespace quillbox {

// Qt WebEngine does not build with mingw, and Qt 6.4's WebView has no WebView2 backend: the
// dashboard opens in the system browser.
bool DashboardLauncher::embedded() {
    return false;
}

} // namespace quillbox
