#pragma once

#include "agent_controller.h"
#include "core/timing.h"
#include "ui/dashboard_bridge.h"
#include "ui/downloads_model.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace quillbox {

struct PageMessage;

struct DashboardOptions {
    // The health check's pace while the offline view shows; the default is the event loop's timers.
    TimerFactory timers;
    Milliseconds retryInterval{3000};
    // How long one health check may take, from the request to the end of the body.
    Milliseconds healthTimeout{5000};
    // Opens an address in the system browser; QDesktopServices::openUrl by default.
    std::function<void(const QUrl&)> openUrl;
    // Where downloads are saved; the user's Downloads folder when empty.
    QString downloadFolder;
    // Readies the web engine before the first view; returns why it cannot. prepareWebEngine by default.
    std::function<QString()> prepareWebEngine;
};

// The state of the dashboard screen: the service's web dashboard in an embedded web view, kept on
// the service's own site, with an offline view and a health check that brings the page back once
// the server answers again. The screen's QML owns the web view; it reports the view's events here
// (loadingChanged, navigationRequested, addressChanged, ...) and carries out what this model asks
// of the view through the signals (loadRequested, reloadRequested, ...).
class DashboardViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(quillbox::AgentController* controller READ controller WRITE setController NOTIFY changed)
    Q_PROPERTY(QString base READ base NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(bool viewWanted READ viewWanted NOTIFY viewWantedChanged)
    Q_PROPERTY(bool viewReady READ viewReady NOTIFY changed)
    Q_PROPERTY(QString offlineText READ offlineText NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack WRITE setCanGoBack NOTIFY changed)
    Q_PROPERTY(QUrl currentUrl READ currentUrl NOTIFY changed)
    Q_PROPERTY(QUrl pageUrl READ pageUrl WRITE setPageUrl NOTIFY changed)
    Q_PROPERTY(bool reloadOnResume READ reloadOnResume NOTIFY changed)
    Q_PROPERTY(QObject* bridge READ bridgeObject NOTIFY changed)
    Q_PROPERTY(QString bridgeScript READ bridgeScript NOTIFY changed)
    // The files the page downloaded.
    Q_PROPERTY(quillbox::DownloadsModel* downloads READ downloads CONSTANT)
    // Whether the window is drawn dark; the page is told through the bridge, also while it shows.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)

public:
    explicit DashboardViewModel(QObject* parent = nullptr);
    DashboardViewModel(DashboardOptions options, QObject* parent = nullptr);
    ~DashboardViewModel() override;

    AgentController* controller() const { return controller_; }
    void setController(AgentController* controller);

    QString base() const { return base_.toString(); }
    bool loading() const { return loading_; }
    const QString& error() const { return error_; }
    bool hasError() const { return !error_.isEmpty(); }
    bool showProgress() const { return loading_ && error_.isEmpty(); }
    bool viewWanted() const { return viewWanted_; }
    bool viewReady() const { return viewReady_; }
    QString offlineText() const;
    bool checking() const { return checking_; }
    bool canGoBack() const { return canGoBack_; }
    void setCanGoBack(bool canGoBack);
    const QUrl& currentUrl() const { return currentUrl_; }
    QUrl pageUrl() const;
    void setPageUrl(const QUrl& url);
    bool reloadOnResume() const { return reloadOnResume_; }
    DashboardBridge* bridge() const { return bridge_; }
    bool dark() const { return dark_; }
    void setDark(bool dark);
    QObject* bridgeObject() const;
    QString bridgeScript() const;
    DownloadsModel* downloads() const { return downloads_; }

    // The screen appeared: fixes the dashboard's address (the configured server, else the
    // controller's default one), listens for the window coming back, and asks for the view.
    Q_INVOKABLE void appear();
    // The screen goes away: nothing it asks of the view or the page from now on.
    Q_INVOKABLE void dispose();

    // The view exists (it then loads the dashboard), or could not be made.
    // Called before the view is made: why the web engine cannot start, or nothing.
    Q_INVOKABLE QString prepareView();
    Q_INVOKABLE void viewCreated();
    Q_INVOKABLE void viewFailed(const QString& failure);
    // The view's loading state: QWebEngineLoadingInfo's status and error code.
    Q_INVOKABLE void loadingChanged(int status, int errorCode);
    // Whether the main frame may go to the address; a refused web address is handed to the
    // browser (a sign-in page through the offer dialog). Called before the navigation happens.
    Q_INVOKABLE bool allowInside(const QUrl& address);
    // The view shows a new address.
    Q_INVOKABLE void addressChanged(const QUrl& address);
    // The offer dialog's "Open browser".
    Q_INVOKABLE void openInBrowser(const QUrl& address);
    // The offline view's "Try again".
    Q_INVOKABLE void tryAgain();
    // The title bar's "Reload".
    Q_INVOKABLE void reload();
    // The system's back action: true when the page went back, false when the screen should close.
    Q_INVOKABLE bool back();

    // A message from the page, as the bridge accepted it.
    void receiveMessage(const QJsonValue& message);
    // One health check (the retry timer's tick).
    QCoro::Task<void> retryWhenBack();
    // Pairs from a "pair" message and answers the page.
    QCoro::Task<void> pair(QString code);

public slots:
    void applicationStateChanged(Qt::ApplicationState state);

signals:
    void changed();
    // Apart from changed(): the view is made while this one is handled.
    void viewWantedChanged();
    // What the screen does with its view.
    void loadRequested(const QUrl& url);
    void reloadRequested();
    void goBackRequested();
    void runJavaScriptRequested(const QString& script);
    // Show the "Continue in your browser" dialog; "Open browser" hands the address to openInBrowser.
    void browserOffered(const QUrl& address);
    // The page paired this device: show the snack bar that offers to choose folders.
    void pairedFromPage();

private:
    void _openView();
    void _setViewWanted(bool wanted);
    void _setError(const QString& error);
    void _startRetryTimer();
    void _retryTick();
    void _sendEvent(const QString& script);
    void _openExternally(const QUrl& address);
    void _offerBrowser();

    DashboardOptions options_;
    QPointer<AgentController> controller_;
    QUrl base_;
    bool shown_ = false;
    bool loading_ = true;
    QString error_;
    bool viewWanted_ = false;
    bool viewReady_ = false;
    bool checking_ = false;
    bool canGoBack_ = false;
    QUrl currentUrl_;
    bool reloadOnResume_ = false;
    bool dark_ = false;
    // Reachable from the page; a QPointer in case the page manages to delete it.
    QPointer<DashboardBridge> bridge_;
    std::unique_ptr<OneShotTimer> retryTimer_;
    DownloadsModel* downloads_ = nullptr;
    // Shared with running checks and pairings, which look at it after each wait.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillbox
