#include "ui/qml_types.h"

#include "ui/dashboard_view_model.h"

#include <QtQml>

namespace quillbox {

void registerQuillboxTypes() {
    qmlRegisterType<DashboardViewModel>("Quillbox", 1, 0, "DashboardViewModel");
}

} // namespace quillbox
