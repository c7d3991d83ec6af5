#pragma once

#include "ui/controller_view_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace quillbox {

// The pair screen: the code and name fields with their checks, the busy state, the last pairing
// failure, and why an earlier pairing ended. Checks run only when pairing is asked for, never
// while typing; a message they left goes away as soon as its field is well formed. The code is
// shown as the dashboard shows it: capitals, with a hyphen after the fourth character.
class PairViewModel : public ControllerViewModel {
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Why the device is no longer paired (the server's notice); empty when it never was or was
    // unpaired on purpose.
    Q_PROPERTY(QString lostReason READ lostReason NOTIFY changed)

public:
    using NameSource = std::function<QCoro::Task<QString>()>;

    explicit PairViewModel(QObject* parent = nullptr);
    ~PairViewModel() override;

    const QString& code() const { return code_; }
    void setCode(const QString& code);
    const QString& name() const { return name_; }
    void setName(const QString& name);
    // Each empty when its field passed its last check (or was not checked yet).
    const QString& codeError() const { return codeError_; }
    const QString& nameError() const { return nameError_; }
    // The last pairing failure's message; empty when there is none.
    const QString& error() const { return error_; }
    bool busy() const { return busy_; }
    const QString& lostReason() const { return lostReason_; }

    // The field checks: an empty text when valid, otherwise the message shown under the field.
    static QString checkCode(const QString& code);
    static QString checkName(const QString& name);
    // The code as typed, formed as it is shown: blanks and hyphens dropped, capitals, and a hyphen
    // after the fourth character (also when one was just typed there).
    static QString formatCode(const QString& typed);
    // Where the cursor belongs in formatCode(typed) when it stood at `cursor` in `typed`: after
    // the same number of code characters.
    Q_INVOKABLE static int formattedCursor(const QString& typed, int cursor);

    // Where the prefilled device name comes from (the platform's default name unless replaced).
    void setNameSource(NameSource source) { nameSource_ = std::move(source); }

    // Puts the default device name into the name field once it is known, unless the field has
    // been filled meanwhile.
    Q_INVOKABLE void prefillName();
    // Checks both fields and, when they pass, pairs with the built-in server. Ignored while busy.
    Q_INVOKABLE void pair();

signals:
    void fieldsChanged();

protected:
    void rebuild() override;

private:
    static QCoro::Task<void> fillName(QPointer<PairViewModel> self, NameSource source);
    static QCoro::Task<void> pairing(QPointer<PairViewModel> self, QPointer<AgentController> controller,
                                     QString code, QString name, QString serverUrl);
    void finishPairing(const QString& error);

    QString code_;
    QString name_;
    QString codeError_;
    QString nameError_;
    QString error_;
    bool busy_ = false;
    QString lostReason_;
    NameSource nameSource_;
};

} // namespace quillbox
