#include "ui/pair_view_model.h"

#include "agent_controller.h"
#include "platform/device_identity.h"
#include "platform/server_address.h"
#include "ui/task_failure.h"

#include <QRegularExpression>

namespace quillbox {

PairViewModel::PairViewModel(QObject* parent)
    : ControllerViewModel(parent), nameSource_([] { return defaultDeviceName(); }) {}

PairViewModel::~PairViewModel() = default;

void PairViewModel::setCode(const QString& code) {
    if (code_ != code) {
        code_ = code;
        emit fieldsChanged();
    }
}

void PairViewModel::setName(const QString& name) {
    if (name_ != name) {
        name_ = name;
        emit fieldsChanged();
    }
}

QString PairViewModel::checkCode(const QString& code) {
    static const QRegularExpression blanksAndHyphens(QStringLiteral("[\\s-]"));
    QString bare = code;
    bare.remove(blanksAndHyphens);
    return bare.size() == 8 ? QString() : QStringLiteral("Enter the 8-character code");
}

QString PairViewModel::checkName(const QString& name) {
    return name.trimmed().isEmpty() ? QStringLiteral("Required") : QString();
}

void PairViewModel::prefillName() {
    if (nameSource_) {
        fillName(QPointer(this), nameSource_);
    }
}

QCoro::Task<void> PairViewModel::fillName(QPointer<PairViewModel> self, NameSource source) {
    QString name;
    try {
        auto naming = source();
        name = co_await std::move(naming);
    } catch (...) {
        co_return; // no prefill; the user types a name
    }
    if (self && self->name_.isEmpty()) {
        self->setName(name);
    }
}

void PairViewModel::pair() {
    if (busy_) {
        return;
    }
    codeError_ = checkCode(code_);
    nameError_ = checkName(name_);
    if (!codeError_.isEmpty() || !nameError_.isEmpty() || !controller()) {
        emit changed();
        return;
    }
    busy_ = true;
    error_.clear();
    emit changed();
    pairing(QPointer(this), QPointer(controller()), code_, name_, defaultServerUrl());
}

QCoro::Task<void> PairViewModel::pairing(QPointer<PairViewModel> self, QPointer<AgentController> controller,
                                         QString code, QString name, QString serverUrl) {
    QString failure;
    try {
        auto paired = controller->pair(std::move(code), std::move(name), std::move(serverUrl));
        co_await std::move(paired);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (self) {
        self->finishPairing(failure);
    }
}

void PairViewModel::finishPairing(const QString& error) {
    if (!error.isEmpty()) {
        error_ = error;
    }
    busy_ = false;
    emit changed();
}

} // namespace quillbox
