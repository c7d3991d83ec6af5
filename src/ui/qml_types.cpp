#include "ui/qml_types.h"

#include "ui/dashboard_view_model.h"

#include <QQmlEngine>

namespace quillbox {

void registerQuillboxTypes() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    const char* uri = "Quillbox";
    qmlRegisterType<DashboardViewModel>(uri, 1, 0, "DashboardViewModel");
}

} // namespace quillbox
