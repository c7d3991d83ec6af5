#pragma once

#include "agent_controller.h"

#include <QObject>
#include <QPointer>

namespace quillbox {

// The base of the screens' view models: holds the window's one controller and rebuilds the view
// model's fields on every notification of it, then emits changed().
class ControllerViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        quillbox::AgentController* controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit ControllerViewModel(QObject* parent = nullptr);

    AgentController* controller() const { return controller_; }
    void setController(AgentController* controller);

signals:
    void controllerChanged();
    void changed();

protected:
    // Reads the controller afresh; called with a controller present.
    virtual void rebuild() = 0;
    // Rebuilds (when there is a controller) and tells the screen.
    void refresh();

private:
    QPointer<AgentController> controller_;
    QMetaObject::Connection connection_;
};

} // namespace quillbox
