#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace quillbox {

// The one object the dashboard page reaches over the web channel. The page's `QuillboxApp` (set
// up by script()) forwards its messages here with the key that only that script knows; a message
// counts only when it carries that key and the view's main frame is on the dashboard's own site.
// A frame of another origin inside the page, or a page from anywhere else in the view, gets no
// bridge script and so no key, and its messages are dropped.
class DashboardBridge : public QObject {
    Q_OBJECT
    // "light" or "dark", as the window is drawn. The script puts it on the page's root element
    // (data-color-scheme) and follows its changes, so the page switches with the desktop.
    Q_PROPERTY(QString colorScheme READ colorScheme NOTIFY colorSchemeChanged)

public:
    using Receiver = std::function<void(const QJsonValue& message)>;

    DashboardBridge(QUrl base, Receiver receiver, QObject* parent = nullptr);

    // The script added to every document at its creation, in the page's own world and main frame
    // only. It defines window.QuillboxApp synchronously (device 'computer', canDownload true,
    // postMessage) on pages of the dashboard's site, queues messages until the web channel is
    // ready, then forwards them here. The web channel's client library is part of it, private to
    // the script.
    QString script() const;

    // The name the bridge is registered under in the web channel.
    static QString channelName() { return QStringLiteral("quillbox"); }

    // What the script sends along with each message. Not reachable over the channel.
    const QString& key() const { return key_; }

    // The address of the view's main frame, as the view reports it.
    void setPageUrl(const QUrl& url) { pageUrl_ = url; }
    const QUrl& pageUrl() const { return pageUrl_; }

    QString colorScheme() const { return dark_ ? QStringLiteral("dark") : QStringLiteral("light"); }
    void setDark(bool dark);

    // Called by the page over the channel.
    Q_INVOKABLE void postMessage(const QString& key, const QJsonValue& message);

signals:
    void colorSchemeChanged();

private:
    QUrl base_;
    Receiver receiver_;
    QString key_;
    QUrl pageUrl_;
    bool dark_ = false;
};

} // namespace quillbox
