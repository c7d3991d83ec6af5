#include "ui/dashboard_launcher.h"

namespace quillbox {

// Qt WebEngine shows the dashboard inside the window.
bool DashboardLauncher::embedded() {
    return true;
}

} // namespace quillbox
