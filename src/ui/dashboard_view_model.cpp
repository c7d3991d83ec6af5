#include "ui/dashboard_view_model.h"

#include "agent_controller.h"
#include "core/errors.h"
#include "server/http_client.h"
#include "ui/dashboard_bridge.h"
#include "ui/load_errors.h"
#include "ui/navigation_policy.h"
#include "ui/page_messages.h"
#include "ui/web_engine.h"

#include <QDesktopServices>
#include <QGuiApplication>

namespace quillbox {

namespace {

// QWebEngineLoadingInfo::LoadStatus
constexpr int loadStarted = 0;
constexpr int loadFailed = 3;

DashboardOptions withDefaults(DashboardOptions options) {
    if (!options.timers) {
        options.timers = realTimers();
    }
    if (!options.prepareWebEngine) {
        options.prepareWebEngine = prepareWebEngine;
    }
    if (!options.openUrl) {
        options.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    return options;
}

} // namespace

DashboardViewModel::DashboardViewModel(QObject* parent) : DashboardViewModel(DashboardOptions(), parent) {}

// The download folder is read from options_, so options_ has to be declared before downloads_.
DashboardViewModel::DashboardViewModel(DashboardOptions options, QObject* parent)
    : QObject(parent), options_(withDefaults(std::move(options))),
      downloads_(new DownloadsModel(options_.downloadFolder, this)) {}

// Suspended coroutines hold a copy of this pointer and read the flag when they go on.
DashboardViewModel::~DashboardViewModel() {
    *alive_ = false;
}

void DashboardViewModel::setController(AgentController* controller) {
    if (controller_ != controller) {
        controller_ = controller;
        emit changed();
    }
}

QString DashboardViewModel::offlineText() const {
    return QStringLiteral("Check your internet connection. This page reopens by itself when Pellomar can be "
                          "reached. Server: ") +
           base();
}

void DashboardViewModel::setCanGoBack(bool canGoBack) {
    if (canGoBack_ != canGoBack) {
        canGoBack_ = canGoBack;
        emit changed();
    }
}

QUrl DashboardViewModel::pageUrl() const {
    return bridge_ ? bridge_->pageUrl() : QUrl();
}

// Before appear() there is no bridge to hold the address, and the call does nothing.
void DashboardViewModel::setPageUrl(const QUrl& url) {
    if (bridge_ && bridge_->pageUrl() != url) {
        bridge_->setPageUrl(url);
        emit changed();
    }
}

QObject* DashboardViewModel::bridgeObject() const {
    return bridge_;
}

QString DashboardViewModel::bridgeScript() const {
    return bridge_ ? bridge_->script() : QString();
}

void DashboardViewModel::appear() {
    if (shown_) {
        return;
    }
    shown_ = true;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &DashboardViewModel::applicationStateChanged);
    }
    if (controller_ && controller_->config()) {
        base_ = QUrl(controller_->config()->serverUrl);
    } else if (controller_) {
        base_ = QUrl(controller_->defaultServerUrl());
    }
    bridge_ = new DashboardBridge(
        base_, [this](const QJsonValue& message) { receiveMessage(message); }, this);
    bridge_->setDark(dark_);
    _openView();
}

void DashboardViewModel::setDark(bool dark) {
    if (dark == dark_) {
        return;
    }
    dark_ = dark;
    if (bridge_) {
        bridge_->setDark(dark);
    }
    emit changed();
}

// Ends the activity but keeps the object usable for another appear(). Later reports of the view
// return early on shown_, and a health check still under way ends without reopening the page.
void DashboardViewModel::dispose() {
    if (!shown_) {
        return;
    }
    shown_ = false;
    if (auto* app = QCoreApplication::instance()) {
        disconnect(app, nullptr, this, nullptr);
    }
    retryTimer_.reset();
    viewReady_ = false;
    emit changed();
}

void DashboardViewModel::_openView() {
    _setViewWanted(true);
}

// Emits only on a change, so asking for a new view while one is already wanted takes a false
// first.
void DashboardViewModel::_setViewWanted(bool wanted) {
    if (viewWanted_ != wanted) {
        viewWanted_ = wanted;
        emit viewWantedChanged();
    }
}

QString DashboardViewModel::prepareView() {
    return options_.prepareWebEngine();
}

// The first load starts here and not in appear(), since only now is there a view to take it. A
// view that is finished after dispose() is ignored.
void DashboardViewModel::viewCreated() {
    if (!shown_) {
        return;
    }
    viewReady_ = true;
    emit changed();
    emit loadRequested(base_);
}

void DashboardViewModel::viewFailed(const QString& failure) {
    // Done even when nothing is shown, so that the next appear() changes the value to true and
    // asks for a view again.
    _setViewWanted(false);
    viewReady_ = false;
    if (!shown_) {
        return;
    }
    // No health check: the browser itself is missing, not the server. "Try again" retries.
    error_ = browserStartError(failure);
    // A timer left from an earlier load error would go on asking the server and could reopen the
    // view by itself.
    retryTimer_.reset();
    emit changed();
}

void DashboardViewModel::loadingChanged(int status, int errorCode) {
    if (!shown_) {
        return;
    }
    const bool loading = status == loadStarted;
    if (loading_ != loading) {
        loading_ = loading;
        emit changed();
    }
    if (status == loadFailed) {
        // Some codes may give no message; such a failure leaves error_ and the timer as they are.
        if (const auto message = loadErrorMessage(errorCode)) {
            _setError(*message);
        }
    }
}

// Tells the view whether it may open the address itself. Two of the refusals also act: a sign-in
// address leads to an offer to go on in the browser, and a Browser address is opened there at
// once.
bool DashboardViewModel::allowInside(const QUrl& address) {
    switch (decideNavigation(address, base_)) {
    case NavigationDecision::Inside:
        return true;
    case NavigationDecision::SignIn:
        _offerBrowser();
        return false;
    case NavigationDecision::Browser:
        _openExternally(address);
        return false;
    case NavigationDecision::Refused:
        return false;
    }
    return false;
}

void DashboardViewModel::addressChanged(const QUrl& address) {
    // Navigations are checked before they happen (allowInside); an address that still arrives
    // here without being allowed is not remembered as a page to come back to.
    if (decideNavigation(address, base_) == NavigationDecision::Inside && currentUrl_ != address) {
        currentUrl_ = address;
        emit changed();
    }
}

void DashboardViewModel::_offerBrowser() {
    // The sign-in address itself is not handed over: the user signs in again from the dashboard
    // page in the browser. Only a page of the dashboard's own site is handed over.
    const QUrl address = sameSite(currentUrl_, base_) ? currentUrl_ : base_;
    if (!shown_) {
        return;
    }
    emit browserOffered(address);
}

void DashboardViewModel::openInBrowser(const QUrl& address) {
    // Set before the browser takes over, so that the application's next return to the front finds
    // it.
    reloadOnResume_ = true;
    emit changed();
    _openExternally(address);
}

void DashboardViewModel::_openExternally(const QUrl& address) {
    try {
        options_.openUrl(address);
    } catch (const std::exception&) {
        // The screen stays as it is.
    }
}

void DashboardViewModel::applicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && reloadOnResume_) {
        // Cleared before the reload, so that one trip to the browser gives one reload. Without a
        // ready view the flag is used up all the same.
        reloadOnResume_ = false;
        emit changed();
        if (viewReady_) {
            emit reloadRequested();
        }
    }
}

void DashboardViewModel::tryAgain() {
    _setError(QString());
    if (!viewReady_) {
        // viewWanted_ may still be true from the first attempt. Going through false makes
        // _openView() emit again, which asks for a new view.
        _setViewWanted(false);
        _openView();
    } else {
        emit loadRequested(base_);
    }
}

void DashboardViewModel::reload() {
    if (viewReady_) {
        emit reloadRequested();
    }
}

// False means that no step back was asked for, which leaves the action to the caller.
bool DashboardViewModel::back() {
    if (viewReady_ && canGoBack_) {
        emit goBackRequested();
        return true;
    }
    return false;
}

// An empty text clears the error and leaves no timer running; any other text starts a full retry
// interval afresh.
void DashboardViewModel::_setError(const QString& error) {
    if (!shown_) {
        return;
    }
    error_ = error;
    retryTimer_.reset();
    if (!error.isEmpty()) {
        _startRetryTimer();
    }
    emit changed();
}

void DashboardViewModel::_startRetryTimer() {
    retryTimer_ = options_.timers(options_.retryInterval, [this] { _retryTick(); });
}

void DashboardViewModel::_retryTick() {
    // The next tick is set first: a check that ends the offline view cancels it. A check still
    // under way when the next tick comes makes that tick do nothing.
    _startRetryTimer();
    auto check = retryWhenBack(); // runs on by itself
}

QCoro::Task<void> DashboardViewModel::retryWhenBack() {
    // One check at a time, and none while no error is shown.
    if (checking_ || error_.isEmpty()) {
        co_return;
    }
    checking_ = true;
    emit changed();
    // Copied before the wait: afterwards the object may be gone, and reading alive_ itself would
    // touch freed memory. The result is kept in a local for the same reason.
    const auto alive = alive_;
    bool healthy = false;
    {
        HttpClient client;
        HttpRequest request;
        request.url = healthCheckUrl(base_);
        request.timeout = options_.healthTimeout;
        request.timeoutCovers = HttpRequest::TimeoutCovers::exchange;
        try {
            auto sending = client.send(std::move(request));
            const HttpResponse response = co_await std::move(sending);
            // Any other status, such as 204 or 503, counts as still down.
            healthy = response.status == 200;
        } catch (const std::exception&) {
            // Unreachable, timed out or a bad answer: the next tick tries again.
        }
        client.close();
    }
    if (!*alive) {
        co_return;
    }
    checking_ = false;
    // Asked again because the wait leaves time for tryAgain() to clear the error or for dispose()
    // to end the screen.
    if (healthy && !error_.isEmpty() && shown_) {
        // With a ready view the last allowed page opens again, whereas tryAgain() goes to base_. A
        // new view starts at base_ through viewCreated().
        const QUrl address = viewReady_ && currentUrl_.isValid() ? currentUrl_ : base_;
        _setError(QString());
        if (!viewReady_) {
            _setViewWanted(false);
            _openView();
        } else {
            emit loadRequested(address);
        }
    }
    emit changed();
}

void DashboardViewModel::receiveMessage(const QJsonValue& message) {
    const std::optional<PageMessage> decoded = decodePageMessage(message);
    // A message that cannot be decoded is dropped without an answer to the page.
    if (!decoded) {
        return;
    }
    switch (decoded->type) {
    case PageMessage::Type::Pair: {
        auto pairing = pair(decoded->code); // runs on by itself; the page hears how it ended
        break;
    }
    case PageMessage::Type::OpenExternal:
        _openExternally(decoded->url);
        break;
    }
}

// The code is taken by value, since the coroutine goes on after the decoded message is gone.
QCoro::Task<void> DashboardViewModel::pair(QString code) {
    const auto alive = alive_;
    QPointer<AgentController> controller = controller_;
    std::exception_ptr failure;
    try {
        // Raised inside the try, so that a missing controller reaches the page as a failed pairing
        // like any other.
        if (!controller) {
            throw StateError(QStringLiteral("no controller"));
        }
        auto pairing = controller->pairFromDashboard(code);
        co_await std::move(pairing);
    } catch (...) {
        // Only kept here: reporting it needs this object, and whether that still exists is tested
        // first.
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    if (failure) {
        _sendEvent(pageEventScript(pairFailedEvent(describeFailure(failure))));
        co_return;
    }
    _sendEvent(pageEventScript(pairedEvent()));
    // Pairing may end after dispose(). The view is then not ready either, so neither the page nor
    // the screen hears of it.
    if (shown_) {
        emit pairedFromPage();
    }
}

void DashboardViewModel::_sendEvent(const QString& script) {
    // Only to a view that shows a page of the dashboard's own site: the outcome of a pairing is
    // nothing for a page from elsewhere.
    if (!viewReady_ || !bridge_ || !sameSite(bridge_->pageUrl(), base_)) {
        return;
    }
    emit runJavaScriptRequested(script);
}

} // namespace quillbox
