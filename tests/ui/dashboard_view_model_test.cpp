// The dashboard screen's state without a window: the view's events go in by hand, what the model
// asks of the view comes out as signals.
#include "ui/dashboard_view_model.h"

#include "agent_controller.h"
#include "platform/device_identity.h"
#include "settings/settings_files.h"
#include "ui/dashboard_bridge.h"
#include "ui/page_messages.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_secret_store.h"
#include "support/fake_timers.h"
#include "support/printers.h"
#include "support/test_server.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

// The load states as plain integers, in the numbering of WebEngineView's LoadStatus, so that the
// model can be driven here without a web engine. State 1, a stopped load, is not used.
constexpr int loadStarted = 0;
constexpr int loadSucceeded = 2;
constexpr int loadFailed = 3;

// Counts the emissions of a signal.
template <typename Signal> std::shared_ptr<int> counter(DashboardViewModel& model, Signal signal) {
    // Shared between the caller and the connection: the lambda holds its own pointer, so the count
    // stays valid when the test's local pointer is gone and the model, which dies later in
    // TearDown(), still emits.
    auto count = std::make_shared<int>(0);
    QObject::connect(&model, signal, [count] { ++*count; });
    return count;
}

QJsonObject message(const char* type, const char* key, const QString& value) {
    return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)},
                       {QString::fromLatin1(key), value}};
}

// Holds a real controller and a real HTTP server, but plays the view and the clock itself: tests
// push view events into the model and read its requests from the lists below. The usual order is
// to script the server, store a pairing if one is wanted, then call make().
class DashboardViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        base = QFileInfo(temp.path()).canonicalFilePath();
        // Comes before anything asks for the settings folder: SettingsFiles::defaultDir() is to
        // land in this test's folder, not in the user's own.
        env.isolateUserFolders(base + QStringLiteral("/user"));
        // An unpaired device takes its dashboard address from here, which points it at the test
        // server.
        env.set("PELLOMAR_SERVER_URL", server.url());
        QDir().mkpath(base + QStringLiteral("/app"));
    }

    void TearDown() override {
        // The model holds a plain pointer to the controller and so goes first. Running the event
        // loop afterwards lets work still queued by either one run while the server and the folder
        // exist.
        model.reset();
        controller.reset();
        spinFor(100ms);
    }

    SettingsFiles settings() const { return SettingsFiles(SettingsFiles::defaultDir()); }

    // Call it before make(), whose controller takes up the stored pairing as it starts.
    // Configuration and token are written separately, and a paired device has both.
    void storePairing(const QString& serverUrl) {
        settings().saveConfig(AgentConfig{
            serverUrl, QStringLiteral("dev-1"), QStringLiteral("Laptop"), QStringLiteral("Home"), {}});
        settings().writeToken(QStringLiteral("tok-1"));
    }

    // A controller (in-process mode, nothing running) and a shown screen whose view exists.
    DashboardViewModel& make(bool createView = true) {
        ControllerOptions options;
        options.programFolder = base + QStringLiteral("/app");
        options.pollInterval = 1h;
        controller = std::make_unique<AgentController>(ConfigStore(secrets, settings()), options);
        // Must end before the model gets the controller: the model's base address depends on
        // whether a pairing was found.
        await(controller->init());

        DashboardOptions dashboard;
        dashboard.timers = timers.factory();
        // Copied at this point, so a test that wants another limit sets healthTimeout before
        // make().
        dashboard.healthTimeout = healthTimeout;
        dashboard.openUrl = [this](const QUrl& url) { opened.push_back(url.toString()); };
        model = std::make_unique<DashboardViewModel>(dashboard);
        model->setController(controller.get());
        QObject::connect(model.get(), &DashboardViewModel::loadRequested,
                         [this](const QUrl& url) { loads.push_back(url.toString()); });
        QObject::connect(model.get(), &DashboardViewModel::runJavaScriptRequested,
                         [this](const QString& script) { scripts.push_back(script); });
        QObject::connect(model.get(), &DashboardViewModel::browserOffered,
                         [this](const QUrl& url) { offers.push_back(url.toString()); });
        model->appear();
        // With createView false the screen has appeared but has no view, which is the state in
        // which a load is still held back. Otherwise the first load is already in loads when
        // make() returns, hence the loads.clear() in tests that look at later ones.
        if (createView) {
            model->viewCreated();
            showPage(model->base());
        }
        return *model;
    }

    // The view committed an address.
    void showPage(const QString& address) {
        model->setPageUrl(QUrl(address));
        model->addressChanged(QUrl(address));
    }

    // Errors are the negative numbers of Chromium's network stack, such as -105 for a host name
    // that does not resolve. A start comes before the failure, as in a real view.
    void failLoad(int errorCode) {
        model->loadingChanged(loadStarted, 0);
        model->loadingChanged(loadFailed, errorCode);
    }

    // Sends a message as the bridge script does, with the script's key.
    void post(const QJsonValue& value) { model->bridge()->postMessage(model->bridge()->key(), value); }

    // Fires the health check's timer and waits for the check to end.
    void tick() {
        // A failed assertion leaves this helper and not the calling test. The timer stays
        // registered after a failed check, so tick() can be called again for the next one.
        ASSERT_TRUE(timers.fire(3000ms));
        ASSERT_TRUE(spinUntil([&] { return !model->checking(); }));
    }

    QTemporaryDir temp;
    QString base;
    ScopedEnvironment env;
    TestServer server;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeTimers timers;
    Milliseconds healthTimeout{5000};
    std::unique_ptr<AgentController> controller;
    std::unique_ptr<DashboardViewModel> model;
    // What came out of the model, in order: addresses to load in the view, scripts to run in it,
    // pages offered for the system browser, and addresses opened there.
    std::vector<QString> loads, scripts, offers, opened;
};

} // namespace

TEST_F(DashboardViewModelTest, OpensTheDefaultServerWhenUnpairedAndLoadsItOnceTheViewExists) {
    auto& m = make(false);
    EXPECT_EQ(m.base(), server.url());
    EXPECT_TRUE(m.viewWanted());
    EXPECT_FALSE(m.viewReady());
    EXPECT_TRUE(m.loading());
    EXPECT_TRUE(m.showProgress());
    EXPECT_TRUE(loads.empty());
    m.viewCreated();
    EXPECT_EQ(loads, std::vector<QString>{server.url()});
    m.loadingChanged(loadSucceeded, 0);
    EXPECT_FALSE(m.loading());
    EXPECT_FALSE(m.showProgress());
    EXPECT_EQ(m.offlineText(),
              QStringLiteral("Check your internet connection. This page reopens by itself when "
                             "Pellomar can be reached. Server: ") +
                  server.url());
}

TEST_F(DashboardViewModelTest, OpensTheConfiguredServerOfAPairedDevice) {
    storePairing(QStringLiteral("https://eu.pellomar.example"));
    auto& m = make(false);
    EXPECT_EQ(m.base(), QStringLiteral("https://eu.pellomar.example"));
}

TEST_F(DashboardViewModelTest, ALoadErrorShowsTheOfflineViewAndStartsTheHealthCheck) {
    auto& m = make();
    failLoad(-105);
    EXPECT_EQ(m.error(), QStringLiteral("The page could not be loaded (HostNameNotResolved)."));
    EXPECT_TRUE(m.hasError());
    EXPECT_FALSE(m.showProgress());
    ASSERT_EQ(timers.live().size(), 1u);
    EXPECT_EQ(timers.live().front()->wait, 3000ms);

    // A second error replaces the first and keeps one timer.
    failLoad(-102);
    EXPECT_EQ(m.error(), QStringLiteral("The page could not be loaded (CannotConnect)."));
    EXPECT_EQ(timers.live().size(), 1u);
}

TEST_F(DashboardViewModelTest, ACancelledNavigationShowsNoOfflineView) {
    auto& m = make();
    // -3 is Chromium's code for an aborted load, which a view also reports for a navigation that
    // was refused. Treating it as an error would put the offline view over a working page.
    failLoad(-3);
    EXPECT_FALSE(m.hasError());
    EXPECT_FALSE(m.loading());
    EXPECT_TRUE(timers.live().empty());
}

TEST_F(DashboardViewModelTest,
       TheHealthCheckKeepsTheOfflineViewUntilTheServerAnswers200ThenReloadsTheLastPage) {
    // Answers are used up in this order, one for each tick() below: an error status, a closed
    // connection, then success.
    server.script("GET", "/api/health",
                  {Reply::json({{"ok", false}}, 503), Reply::dropped(), Reply::json({{"ok", true}})});
    auto& m = make();
    const QString files = server.url() + QStringLiteral("/#/devices/d1/files");
    // The last committed address is what the recovery loads, so it has to differ from the base to
    // show the difference.
    showPage(files);
    failLoad(-101);
    loads.clear();

    tick(); // 503
    EXPECT_TRUE(m.hasError());
    EXPECT_EQ(timers.live().size(), 1u);
    tick(); // a dropped connection
    EXPECT_TRUE(m.hasError());
    EXPECT_TRUE(loads.empty());
    tick(); // 200
    EXPECT_FALSE(m.hasError());
    EXPECT_TRUE(timers.live().empty());
    EXPECT_EQ(loads, std::vector<QString>{files});

    const auto checks = server.requests("GET", "/api/health");
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_TRUE(checks.front().body.empty());
    EXPECT_FALSE(checks.front().hasHeader("authorization"));
}

TEST_F(DashboardViewModelTest, HealthChecksDoNotOverlap) {
    Reply slow = Reply::json({{"ok", true}});
    // The first answer takes 3000 ms, which leaves the check open for the second timer tick, yet
    // stays under the default limit of 5000 ms, so the check ends by its answer and not by its
    // timeout.
    slow.delay = 3000ms;
    server.script("GET", "/api/health", {slow});
    auto& m = make();
    failLoad(-7);

    ASSERT_TRUE(timers.fire(3000ms));
    EXPECT_TRUE(m.checking());
    ASSERT_TRUE(timers.fire(3000ms)); // a tick while the first check waits does nothing
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/health") == 1; }));
    spinFor(200ms);
    EXPECT_EQ(server.count("GET", "/api/health"), 1u);
    ASSERT_TRUE(spinUntil([&] { return !m.checking(); }, 10000ms));
    EXPECT_FALSE(m.hasError());
}

TEST_F(DashboardViewModelTest, AHealthCheckThatGetsNoAnswerEndsAtItsTimeLimit) {
    Reply hanging = Reply::json({{"ok", true}});
    // Only the limit can end this check in time: it is 300 ms, the wait below gives up after 2000
    // ms, and the answer would come after 3000 ms.
    hanging.delay = 3000ms;
    server.script("GET", "/api/health", {hanging});
    healthTimeout = 300ms;
    auto& m = make();
    failLoad(-118);
    ASSERT_TRUE(timers.fire(3000ms));
    ASSERT_TRUE(m.checking());
    ASSERT_TRUE(spinUntil([&] { return !m.checking(); }, 2000ms));
    EXPECT_TRUE(m.hasError());
    EXPECT_EQ(timers.live().size(), 1u);
}

TEST_F(DashboardViewModelTest, TheHealthCheckAsksTheServersRootWhateverThePathOfTheBase) {
    // The check must go to /api/health and not to /dashboard/api/health, while the reload
    // afterwards keeps the path, since make() showed the base as the last page.
    storePairing(server.url() + QStringLiteral("/dashboard/"));
    server.script("GET", "/api/health", {Reply::json({{"ok", true}})});
    auto& m = make();
    failLoad(-106);
    tick();
    EXPECT_FALSE(m.hasError());
    EXPECT_EQ(server.count("GET", "/api/health"), 1u);
    EXPECT_EQ(loads.back(), server.url() + QStringLiteral("/dashboard/"));
}

TEST_F(DashboardViewModelTest, ABrowserThatCannotStartWaitsForTryAgain) {
    auto& m = make(false);
    m.viewFailed(QStringLiteral("no web engine"));
    EXPECT_EQ(m.error(), QStringLiteral("The built-in browser could not start: no web engine"));
    EXPECT_FALSE(m.viewWanted());
    // No health check runs here: an answer from the server would not bring the browser up.
    EXPECT_TRUE(timers.live().empty());

    m.tryAgain();
    EXPECT_FALSE(m.hasError());
    EXPECT_TRUE(m.viewWanted());
    m.viewCreated();
    EXPECT_EQ(loads, std::vector<QString>{server.url()});
}

TEST_F(DashboardViewModelTest, TryAgainLoadsTheDashboardNotTheLastPage) {
    auto& m = make();
    showPage(server.url() + QStringLiteral("/#/devices/d1"));
    failLoad(-105);
    loads.clear();
    // Starts over at base() and stops the timer, where a successful health check would have gone
    // back to the device's page.
    m.tryAgain();
    EXPECT_FALSE(m.hasError());
    EXPECT_TRUE(timers.live().empty());
    EXPECT_EQ(loads, std::vector<QString>{server.url()});
}

TEST_F(DashboardViewModelTest, OtherSitesGoToTheBrowserAndSignInPagesThroughTheOffer) {
    auto& m = make();
    const QString page = server.url() + QStringLiteral("/#/devices");
    showPage(page);

    // allowInside() answers whether the view may follow an address. Pages of the same site and
    // about:blank stay inside; for the others below it returns false and may act on the side: a
    // web address opens in the browser, a sign-in page raises an offer, and mailto is dropped.
    EXPECT_TRUE(m.allowInside(QUrl(server.url() + QStringLiteral("/other"))));
    EXPECT_TRUE(m.allowInside(QUrl(QStringLiteral("about:blank"))));
    EXPECT_TRUE(opened.empty());

    EXPECT_FALSE(m.allowInside(QUrl(QStringLiteral("https://example.org/help"))));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("https://example.org/help")});

    EXPECT_FALSE(m.allowInside(QUrl(QStringLiteral("mailto:help@example.org"))));
    EXPECT_EQ(opened.size(), 1u);

    // The sign-in page itself is never handed over: the dashboard page that was current is.
    EXPECT_FALSE(m.allowInside(QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/auth?x=1"))));
    EXPECT_EQ(offers, std::vector<QString>{page});
    EXPECT_EQ(opened.size(), 1u);
    // An offer alone does not arm the reload; that takes openInBrowser().
    EXPECT_FALSE(m.reloadOnResume());
}

TEST_F(DashboardViewModelTest, AfterTheBrowserOfferTheViewReloadsOnceWhenTheWindowComesBack) {
    auto& m = make();
    const auto reloads = counter(m, &DashboardViewModel::reloadRequested);
    ASSERT_FALSE(m.allowInside(QUrl(QStringLiteral("https://login.live.com/"))));
    ASSERT_EQ(offers.size(), 1u);

    m.applicationStateChanged(Qt::ApplicationActive); // no choice made yet
    EXPECT_EQ(*reloads, 0);

    m.openInBrowser(QUrl(offers.front()));
    EXPECT_EQ(opened, std::vector<QString>{server.url()});
    EXPECT_TRUE(m.reloadOnResume());
    // Going inactive is not the return, so the reload stays armed until the next active state.
    m.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(*reloads, 0);
    m.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(*reloads, 1);
    EXPECT_FALSE(m.reloadOnResume());
    m.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(*reloads, 1);
}

TEST_F(DashboardViewModelTest, TheOfferHandsOverTheDashboardWhenTheCurrentPageIsNotOnItsSite) {
    auto& m = make();
    // A data address is not on the dashboard's site, so handing it over would open something other
    // than the dashboard; the offer falls back to base().
    showPage(QStringLiteral("data:text/html,<p>x</p>"));
    EXPECT_EQ(m.currentUrl(), QUrl(QStringLiteral("data:text/html,<p>x</p>")));
    ASSERT_FALSE(m.allowInside(QUrl(QStringLiteral("https://www.dropbox.com/login"))));
    EXPECT_EQ(offers, std::vector<QString>{server.url()});
}

TEST_F(DashboardViewModelTest, BackGoesBackInThePageFirst) {
    auto& m = make();
    const auto backs = counter(m, &DashboardViewModel::goBackRequested);
    // The result tells the caller whether the model took the step: false leaves the back action to
    // the screen, which then closes.
    EXPECT_FALSE(m.back());
    m.setCanGoBack(true);
    EXPECT_TRUE(m.back());
    EXPECT_EQ(*backs, 1);
    m.setCanGoBack(false);
    EXPECT_FALSE(m.back());
    EXPECT_EQ(*backs, 1);
}

TEST_F(DashboardViewModelTest, APairMessagePairsThisDeviceAndTellsThePage) {
    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "d"}, {"token", "t"}, {"workspaceName", "W"}})});
    auto& m = make();
    const auto paired = counter(m, &DashboardViewModel::pairedFromPage);
    // As the page posts it: an object, or its JSON text.
    post(QStringLiteral(R"({"type":"pair","code":"WXYZ-2345"})"));
    ASSERT_TRUE(spinUntil([&] { return !scripts.empty(); }));
    EXPECT_EQ(scripts, std::vector<QString>{pageEventScript(pairedEvent())});
    EXPECT_EQ(*paired, 1);

    const auto pairings = server.requests("POST", "/api/agent/pair");
    ASSERT_EQ(pairings.size(), 1u);
    EXPECT_EQ(pairings.front().json()["code"], "WXYZ-2345");
    EXPECT_EQ(pairings.front().json()["name"], toUtf8(await(defaultDeviceName())));
    ASSERT_TRUE(controller->config());
    EXPECT_EQ(controller->config()->serverUrl, server.url());
}

TEST_F(DashboardViewModelTest, AFailedPairingSendsItsMessageToThePage) {
    server.script("POST", "/api/agent/pair", {Reply::json({{"error", "Invalid or expired code"}}, 400)});
    auto& m = make();
    const auto paired = counter(m, &DashboardViewModel::pairedFromPage);
    post(message("pair", "code", QStringLiteral("WRONG")));
    ASSERT_TRUE(spinUntil([&] { return !scripts.empty(); }));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_TRUE(scripts.front().contains(QStringLiteral("\"type\":\"pairFailed\",\"message\":")));
    EXPECT_TRUE(scripts.front().contains(QStringLiteral("Invalid or expired code")));
    EXPECT_EQ(*paired, 0);
    EXPECT_FALSE(controller->config());
}

TEST_F(DashboardViewModelTest, MessagesWithoutTheKeyOrFromAnotherSiteAreDropped) {
    // Scripted so that a pair message that slipped through would succeed and show up in the count.
    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "d"}, {"token", "t"}, {"workspaceName", "W"}})});
    auto& m = make();
    const QJsonObject open = message("openExternal", "url", QStringLiteral("https://example.org/"));
    const QJsonObject pair = message("pair", "code", QStringLiteral("WXYZ2345"));

    // A frame that found the channel but not the key.
    m.bridge()->postMessage(QString(), open);
    m.bridge()->postMessage(QStringLiteral("guess"), pair);
    // The key, but the view shows a page of another site.
    for (const char* page : {"data:text/html,x", "https://evil.test/", "about:blank"}) {
        // about:blank may be shown in the view, as allowInside() permits it, yet messages posted
        // while it shows are dropped.
        showPage(QString::fromLatin1(page));
        post(open);
        post(pair);
    }
    spinFor(200ms);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(server.count("POST", "/api/agent/pair"), 0u);

    // The same message passes once a page of the site is back, so the drops above were due to the
    // address and not to the message's form.
    showPage(server.url() + QStringLiteral("/"));
    post(open);
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("https://example.org/")});
}

TEST_F(DashboardViewModelTest, OnlyWebAddressesOpenFromThePage) {
    auto& m = make();
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "mailto:a@b.c", "", "nope"}) {
        post(message("openExternal", "url", QString::fromLatin1(url)));
    }
    // Messages of the wrong shape: no url, a text that is not JSON, and a number. Each is ignored
    // without an answer to the page.
    post(QJsonObject{{QStringLiteral("type"), QStringLiteral("openExternal")}});
    post(QStringLiteral("not json"));
    post(QJsonValue(7));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(scripts.empty());
    (void)m;
}

TEST_F(DashboardViewModelTest, ThePairingsOutcomeReachesOnlyAPageOfTheDashboardsSite) {
    Reply pairing = Reply::json({{"deviceId", "d"}, {"token", "t"}, {"workspaceName", "W"}});
    // Leaves time to change the page between the request's arrival and its answer.
    pairing.delay = 200ms;
    server.script("POST", "/api/agent/pair", {pairing});
    make();
    post(message("pair", "code", QStringLiteral("WXYZ2345")));
    ASSERT_TRUE(spinUntil([&] { return server.count("POST", "/api/agent/pair") == 1; }));
    showPage(QStringLiteral("data:text/html,elsewhere"));
    ASSERT_TRUE(spinUntil([&] { return controller->config().has_value(); }));
    spinFor(50ms);
    EXPECT_TRUE(scripts.empty());
}

TEST_F(DashboardViewModelTest, AfterTheScreenWentAwayNothingChanges) {
    server.script("GET", "/api/health", {Reply::json({{"ok", true}})});
    auto& m = make();
    failLoad(-105);
    m.dispose();
    EXPECT_TRUE(timers.live().empty());
    // Connected after dispose(), so a change signalled by dispose() itself would not be counted.
    const auto changes = counter(m, &DashboardViewModel::changed);
    failLoad(-102);
    m.viewCreated();
    EXPECT_FALSE(m.allowInside(QUrl(QStringLiteral("https://accounts.google.com/"))));
    EXPECT_TRUE(offers.empty());
    EXPECT_EQ(*changes, 0);
}
