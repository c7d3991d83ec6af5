#pragma once

#include "ui/controller_view_model.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace quillbox {

struct ProxySettings;

// The Network section: how the agent reaches its server (the system's proxy, none, or a manual
// HTTP or SOCKS5 proxy with an optional user name and password). The fields are read from the
// settings whenever the controller changes and on load(); save() keeps a choice (the password in
// the secret store, never in the settings file), which the background program then follows.
class NetworkViewModel : public ControllerViewModel {
    Q_OBJECT
    // "system", "none" or "manual".
    Q_PROPERTY(QString proxyMode READ proxyMode NOTIFY changed)
    // "http" or "socks5".
    Q_PROPERTY(QString proxyKind READ proxyKind NOTIFY changed)
    Q_PROPERTY(QString proxyHost READ proxyHost NOTIFY changed)
    Q_PROPERTY(int proxyPort READ proxyPort NOTIFY changed)
    Q_PROPERTY(QString proxyUser READ proxyUser NOTIFY changed)
    // Whether transfers may use a metered connection; changed at once by setMeteredAllowed().
    Q_PROPERTY(bool meteredAllowed READ meteredAllowed NOTIFY changed)
    // The transfer caps in kB/s, 0 for none; changed at once by setLimits().
    Q_PROPERTY(int upLimit READ upLimit NOTIFY changed)
    Q_PROPERTY(int downLimit READ downLimit NOTIFY changed)
    // Why the last save was refused, or why the stored choice cannot be read; empty when neither.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    explicit NetworkViewModel(QObject* parent = nullptr);

    const QString& proxyMode() const { return mode_; }
    const QString& proxyKind() const { return kind_; }
    const QString& proxyHost() const { return host_; }
    int proxyPort() const { return port_; }
    const QString& proxyUser() const { return user_; }
    const QString& error() const { return error_; }
    bool busy() const { return busy_; }
    bool meteredAllowed() const { return meteredAllowed_; }
    Q_INVOKABLE void setMeteredAllowed(bool allowed);
    int upLimit() const { return upLimit_; }
    int downLimit() const { return downLimit_; }
    // Negative values are taken as 0 (no cap).
    Q_INVOKABLE void setLimits(int up, int down);

    // Reads the stored choice into the fields.
    Q_INVOKABLE void load();
    // Keeps the choice: `kind` to `password` matter for "manual" only. The text of a refusal goes
    // to `error`; a kept choice is told with message().
    Q_INVOKABLE void save(const QString& mode, const QString& kind, const QString& host, int port,
                          const QString& user, const QString& password);
    QCoro::Task<void> saveChoice(QString mode, QString kind, QString host, int port, QString user,
                                 QString password);

signals:
    void message(const QString& text, int milliseconds);

protected:
    void rebuild() override;

private:
    // Shows a proxy choice in the fields (a manual one's kind, host, port and user).
    void _showProxy(const ProxySettings& proxy);

    QString mode_ = QStringLiteral("system");
    QString kind_ = QStringLiteral("http");
    QString host_;
    int port_ = 3128;
    QString user_;
    QString error_;
    bool busy_ = false;
    bool meteredAllowed_ = false;
    int upLimit_ = 0;
    int downLimit_ = 0;
    bool loaded_ = false;
};

} // namespace quillbox
