#pragma once

#include "ui/controller_view_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace quillbox {

// The pair screen: the code and name fields with their checks, the busy state and the last
// pairing failure. Checks run only when pairing is asked for, never while typing.
class PairViewModel : public ControllerViewModel {
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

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

    // The field checks: an empty text when valid, otherwise the message shown under the field.
    static QString checkCode(const QString& code);
    static QString checkName(const QString& name);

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
    void rebuild() override {}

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
    NameSource nameSource_;
};

} // namespace quillbox
