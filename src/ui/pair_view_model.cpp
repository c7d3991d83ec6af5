/*
 * Normalises and checks the typed code and name, then runs the pairing as a coroutine. pair()
 * validates both fields, raises busy_ and starts pairing(), which awaits the controller and passes
 * any failure text to finishPairing(), where busy_ drops again. The two coroutines are static and
 * hold the view model through a QPointer, because it can be destroyed while they are suspended;
 * they test the pointer before touching the object. Edits to the fields emit fieldsChanged, while
 * messages and the busy state emit changed.
 */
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

namespace {

bool separates(QChar c) {
    return c.isSpace() || c == QLatin1Char('-');
}

} // namespace

void PairViewModel::setCode(const QString& code) {
    const QString formed = formatCode(code);
    // The formed text is compared, so entering "abcd" over a stored "ABCD" emits nothing.
    if (code_ != formed) {
        code_ = formed;
        emit fieldsChanged();
    }
    // An edit can clear a message but not raise one.
    if (!codeError_.isEmpty() && checkCode(code_).isEmpty()) {
        codeError_.clear();
        emit changed();
    }
}

void PairViewModel::setName(const QString& name) {
    if (name_ != name) {
        name_ = name;
        emit fieldsChanged();
    }
    if (!nameError_.isEmpty() && checkName(name_).isEmpty()) {
        nameError_.clear();
        emit changed();
    }
}

QString PairViewModel::checkCode(const QString& code) {
    static const QRegularExpression blanksAndHyphens(QStringLiteral("[\\s-]"));
    QString bare = code;
    bare.remove(blanksAndHyphens);
    // Only the length counts, not which characters are used: "ABCD-EFGH" leaves 8 and passes.
    return bare.size() == 8 ? QString() : QStringLiteral("Enter the 8-character code");
}

QString PairViewModel::formatCode(const QString& typed) {
    QString bare;
    for (const QChar c : typed) {
        if (!separates(c)) {
            bare += c.toUpper();
        }
    }
    // "abcde" becomes "ABCD-E" and "abcd" stays "ABCD", but "abcd-" keeps its hyphen; without the
    // second condition a hyphen typed there would vanish at once.
    if (bare.size() > 4 || (bare.size() == 4 && typed.endsWith(QLatin1Char('-')))) {
        bare.insert(4, QLatin1Char('-'));
    }
    return bare;
}

// Counts the code characters before the cursor, then walks the formed text until as many have
// passed. For "abcde" with the cursor at 5, the walk crosses the hyphen and ends at 6; with the
// cursor at 4 it stops at 4 and is moved on to 5.
int PairViewModel::formattedCursor(const QString& typed, int cursor) {
    qsizetype characters = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(cursor, typed.size()); ++i) {
        characters += separates(typed.at(i)) ? 0 : 1;
    }
    const QString formed = formatCode(typed);
    qsizetype position = 0;
    for (; position < formed.size() && characters > 0; ++position) {
        characters -= separates(formed.at(position)) ? 0 : 1;
    }
    // Past the hyphen that follows the fourth character: the next one typed goes after it.
    if (position == 4 && formed.size() > 4) {
        ++position;
    }
    return static_cast<int>(position);
}

void PairViewModel::rebuild() {
    const AgentController& c = *controller();
    const AgentStatus& status = c.status();
    lostReason_ =
        !c.config() && status.state == AgentState::unpaired && status.message ? *status.message : QString();
}

QString PairViewModel::checkName(const QString& name) {
    return name.trimmed().isEmpty() ? QStringLiteral("Required") : QString();
}

void PairViewModel::prefillName() {
    if (nameSource_) {
        fillName(QPointer(this), nameSource_);
    }
}

// The source is taken by value, so it lives in the coroutine frame even if setNameSource()
// replaces the member meanwhile.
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
    // Both checks run before either result is tested, so both messages can appear together.
    codeError_ = checkCode(code_);
    nameError_ = checkName(name_);
    if (!codeError_.isEmpty() || !nameError_.isEmpty() || !controller()) {
        emit changed();
        return;
    }
    // Set before the coroutine starts: it runs at once and may finish without suspending, and
    // finishPairing() must then be the last to write busy_.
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
