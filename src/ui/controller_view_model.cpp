/*
 * Ties a view model to one controller at a time: setController() drops the old connection before
 * making a new one, and refresh() emits changed() even without a controller, when rebuild() is
 * skipped.
 */
#include "ui/controller_view_model.h"

#include "agent_controller.h"

namespace quillbox {

ControllerViewModel::ControllerViewModel(QObject* parent) : QObject(parent) {}

void ControllerViewModel::setController(AgentController* controller) {
    if (controller_ == controller) {
        return;
    }
    disconnect(connection_);
    controller_ = controller;
    if (controller_) {
        connection_ = connect(controller_, &AgentController::changed, this, &ControllerViewModel::refresh);
    }
    emit controllerChanged();
    refresh();
}

void ControllerViewModel::refresh() {
    if (controller_) {
        rebuild();
    }
    emit changed();
}

} // namespace quillbox
