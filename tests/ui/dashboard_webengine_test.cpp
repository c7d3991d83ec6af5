// The dashboard screen in a real web view against a running pellomar_devserver: its page, the
// bridge, the navigation rules and the offline view.
#include "agent_controller.h"
#include "settings/settings_files.h"
#include "ui/dashboard_view_model.h"
#include "ui/file_chooser.h"
#include "ui/support/quick_harness.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_secret_store.h"
#include "support/files.h"
#include "support/test_server.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

// Before main() starts the web engine: as ctest runs it (as root, offscreen), without a GPU.
[[maybe_unused]] static const bool webEngineEnvironment = [] {
    // The web engine reads both variables when it starts, so they are set during static
    // initialisation. Chromium refuses to run as root with its sandbox on; a value already in the
    // environment is kept, while the flags are replaced in either case.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    return true;
}();

namespace {

// Warnings of our own QML (bindings, types, missing properties) fail the test that caused them.
QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

void recordQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The address may stand in the message text or just in the context, whose file can be null,
    // hence the empty string in its place. Debug and info messages do not count, as they report no
    // problem.
    if (type != QtDebugMsg && type != QtInfoMsg &&
        (message.contains(QLatin1String("qrc:/quillbox/")) ||
         QLatin1String(context.file ? context.file : "").startsWith(QLatin1String("qrc:/quillbox/")))) {
        qmlWarnings.push_back(message);
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

// The addresses handed to the system browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public slots:
    // QDesktopServices finds this slot by the name given to setUrlHandler(), so the two must
    // change together.
    void open(const QUrl& url) { urls.push_back(url.toString()); }
};

// The results the screen closed with.
class CloseRecorder : public QObject {
    Q_OBJECT
public:
    QStringList results;
public slots:
    // Connected by its signature as text, because closed is a signal of the QML screen and has no
    // C++ address to name.
    void closed(const QString& result) { results.push_back(result); }
};

// Port 0 lets the system choose a free port. The probe closes on return, which releases the number
// for the server to use.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// pellomar_devserver as a child process on a fixed port, so that it can come back on it.
class DevServer {
public:
    // start() is a function of its own because the ASSERT macros need a function returning void,
    // which a constructor is not; restarts use it as well.
    explicit DevServer(int port) : port_(port) { start(); }
    ~DevServer() { stop(); }

    void start() {
        process_.start(QStringLiteral(PELLOMAR_DEVSERVER_PROGRAM),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port_),
                        QStringLiteral("--staging-dir"), staging_.path()});
        ASSERT_TRUE(process_.waitForStarted());
        QString output;
        // The text may come in pieces, so it is collected until the line shows. Each wait lasts up
        // to ten seconds and the loop also ends when the process exits, leaving the assertion
        // below to report what was read.
        while (!output.contains(QStringLiteral("Listening on")) && process_.waitForReadyRead(10000)) {
            output += QString::fromUtf8(process_.readAllStandardOutput());
        }
        ASSERT_TRUE(output.contains(QStringLiteral("Listening on"))) << output.toStdString();
    }
    void stop() {
        // Does nothing when the process has already ended, so the destructor can follow an
        // explicit stop(). Waiting for the end matters for a restart, which needs the port to be
        // free again.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(10000);
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    int port_;
    QTemporaryDir staging_;
    // Declared after the staging folder and so destroyed before it.
    QProcess process_;
};

// Runs the QML screen in a real window with a real web view. A test opens it through
// openDashboard(), over the server program, or through openScreen(), over a scripted TestServer,
// then drives the page by runJs() and reads the answers from its title. Addresses meant for the
// system browser end up in browser.
class DashboardWebEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without this font the icons would show as their names in letters, which
        // iconNamesShownAsText() looks for.
        QFontDatabase::addApplicationFont(QStringLiteral(":/quillbox/assets/MaterialIcons-Regular.ttf"));
        previousHandler = qInstallMessageHandler(recordQmlWarnings);
    }
    static void TearDownTestSuite() { qInstallMessageHandler(previousHandler); }

    void SetUp() override {
        qmlWarnings.clear();
        ASSERT_TRUE(temp.isValid());
        const QString base = QFileInfo(temp.path()).canonicalFilePath();
        env.isolateUserFolders(base + QStringLiteral("/user"));
        QDir().mkpath(base + QStringLiteral("/app"));
        // Includes schemes that are not meant to get out, such as file and javascript: one that
        // did would be recorded and fail the test instead of starting a program.
        for (const char* scheme : {"http", "https", "file", "mailto", "javascript"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "open");
        }
    }

    // The screen over pellomar_devserver, its page loaded.
    void openDashboard() {
        server = std::make_unique<DevServer>(freePort());
        // A failed assertion in a helper returns from that helper alone; the wrapper passes the
        // stop on, so that later lines do not use a screen or model that was not made.
        ASSERT_NO_FATAL_FAILURE(openScreen(server->url()));
        ASSERT_NO_FATAL_FAILURE(waitForPage(QStringLiteral("Pellomar")));
    }

    // The screen of an unpaired device whose default server is the given one.
    void openScreen(const QString& serverUrl) {
        // Comes before the controller and the screen are made, as the default server is taken from
        // it. With a new secret store and fresh folders the device counts as unpaired.
        env.set("PELLOMAR_SERVER_URL", serverUrl);
        ControllerOptions options;
        options.programFolder = QFileInfo(temp.path()).canonicalFilePath() + QStringLiteral("/app");
        options.pollInterval = 1h;
        controller = std::make_unique<AgentController>(
            ConfigStore(std::make_shared<FakeSecretStore>(), SettingsFiles(SettingsFiles::defaultDir())),
            options);
        await(controller->init());

        window = std::make_unique<QQuickWindow>();
        window->resize(1100, 800);
        engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/quillbox/qml/DashboardScreen.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The controller is given as an initial property, so the bindings already see it when they
        // are first evaluated; set afterwards, they would run once without it and could log the
        // warnings this fixture fails on.
        QObject* created = component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(controller.get())}});
        ASSERT_TRUE(created) << component.errorString().toStdString();
        // From here the test owns the screen. The parent item below makes it show in the window
        // but does not own it.
        screen.reset(qobject_cast<QQuickItem*>(created));
        ASSERT_TRUE(screen);
        screen->setParentItem(window->contentItem());
        screen->setSize(QSizeF(window->width(), window->height()));
        window->show();
        // Belongs to the screen, so the pointer is valid until TearDown() resets that.
        model = screen->findChild<DashboardViewModel*>(QStringLiteral("dashboardModel"));
        ASSERT_TRUE(model);
    }

    void TearDown() override {
        // Screen, window, engine: a QML object must go before its engine, and here the item also
        // goes before the window that shows it. The event loop then runs so that deferred
        // deletions take place while the controller and the server still exist. The warnings come
        // last, so those raised while closing count too.
        screen.reset();
        window.reset();
        engine.reset();
        spinFor(200ms);
        for (const char* scheme : {"http", "https", "file", "mailto", "javascript"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
        controller.reset();
        server.reset();
        EXPECT_TRUE(qmlWarnings.isEmpty()) << qmlWarnings.join('\n').toStdString();
    }

    // Looked up on each call, because the view may come later than the screen. While there is
    // none, the title and the address below are empty.
    QObject* webView() const { return screen->findChild<QObject*>(QStringLiteral("dashboardWebView")); }
    QString pageTitle() const { return webView() ? webView()->property("title").toString() : QString(); }
    QUrl pageUrl() const { return webView() ? webView()->property("url").toUrl() : QUrl(); }

    // Starts the script and returns without its result. Scripts answer by setting document.title,
    // which the tests then wait for.
    void runJs(const QString& script) {
        ASSERT_TRUE(webView());
        ASSERT_TRUE(QMetaObject::invokeMethod(webView(), "runJavaScript", Q_ARG(QString, script)));
    }

    // Waits until the page has loaded and its start-up script has run.
    void waitForPage(const QString& title) {
        ASSERT_TRUE(
            spinUntil([&] { return model->viewReady() && !model->loading() && !model->hasError(); }, 30s))
            << model->error().toStdString();
        ASSERT_TRUE(spinUntil([&] { return pageTitle() == title; }, 20s)) << pageTitle().toStdString();
        // The page reports the bridge's events and what the script finds through its title.
        runJs(QStringLiteral("window.addEventListener('quillbox-app', function (e) {"
                             "  document.title = 'event:' + JSON.stringify(e.detail); });"
                             "document.title = 'bridge:' + typeof window.QuillboxApp + ':' +"
                             "  (window.QuillboxApp && window.QuillboxApp.device) + ':' +"
                             "  (window.QuillboxApp && window.QuillboxApp.canDownload);"));
        // This title comes from the same script that added the event listener, so from here on an
        // answer by the bridge shows as a title starting with event:. A reload drops the listener
        // along with the page.
        ASSERT_TRUE(spinUntil([&] { return pageTitle().startsWith(QStringLiteral("bridge:")); }, 10s));
        ASSERT_EQ(pageTitle(), QStringLiteral("bridge:object:computer:true"));
    }

    QQuickItem* item(const char* name) const {
        return screen->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
    std::unique_ptr<DevServer> server;
    UrlRecorder browser;
    std::unique_ptr<AgentController> controller;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> screen;
    DashboardViewModel* model = nullptr;
};

TEST_F(DashboardWebEngineTest, ThePagesConnectButtonPairsThisDevice) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    // The toolbar shows its back and reload icons, not their names ("ARROW BACK", "REFRESH").
    EXPECT_EQ(iconNamesShownAsText(screen.get()), QStringList());
    ASSERT_TRUE(item("reloadButton") && item("backButton"));
    CloseRecorder closes;
    ASSERT_TRUE(QObject::connect(screen.get(), SIGNAL(closed(QString)), &closes, SLOT(closed(QString))));
    EXPECT_EQ(model->base(), server->url());
    EXPECT_FALSE(controller->paired());

    // The page's own flow: Add storage → A computer makes a new code, then its one-click connect
    // button inside the window.
    runJs(
        QStringLiteral("document.getElementById('connect-button').click();"
                       "document.getElementById('add-computer').click();"
                       "(function poll() {"
                       "  var b = Array.from(document.querySelectorAll('.modal button')).find(function (b) {"
                       "    return b.textContent.trim() === 'Connect this computer'; });"
                       "  if (b) b.click(); else setTimeout(poll, 50);"
                       "})();"));
    ASSERT_TRUE(spinUntil([&] { return pageTitle().startsWith(QStringLiteral("event:")); }, 20s))
        << pageTitle().toStdString();
    EXPECT_EQ(pageTitle(), QStringLiteral("event:{\"type\":\"paired\"}"));
    ASSERT_TRUE(controller->paired());
    EXPECT_EQ(controller->config()->serverUrl, server->url());

    auto* snackBar = item("pairedSnackBar");
    ASSERT_TRUE(snackBar);
    EXPECT_TRUE(snackBar->isVisible());
    auto* choose = item("chooseButton");
    ASSERT_TRUE(choose);
    QMetaObject::invokeMethod(choose, "clicked");
    EXPECT_EQ(closes.results, QStringList{QStringLiteral("connect")});
}

TEST_F(DashboardWebEngineTest, ThePageFollowsTheWindowsLightOrDarkWhileItShows) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    // The window's theme as the desktop switches it (Material.Light 0, Material.Dark 1).
    QQmlProperty theme(screen.get(), QStringLiteral("Material.theme"), qmlContext(screen.get()));
    ASSERT_TRUE(theme.isValid());
    const auto shown = [&] {
        runJs(QStringLiteral("document.title = 'scheme:' +"
                             "  document.documentElement.getAttribute('data-color-scheme') + ':' +"
                             "  getComputedStyle(document.body).backgroundColor;"));
        spinUntil([&] { return pageTitle().startsWith(QStringLiteral("scheme:")); }, 10s);
        return pageTitle();
    };
    const QString light = QStringLiteral("scheme:light:rgb(246, 247, 251)");
    const QString dark = QStringLiteral("scheme:dark:rgb(17, 18, 24)");
    ASSERT_TRUE(spinUntil([&] { return shown() == light; }, 10s)) << pageTitle().toStdString();

    struct Step {
        const char* what;
        int theme;
        bool reload;
        QString page;
    };
    const Step steps[] = {
        {"switched to dark", 1, false, dark},
        {"reloaded while dark", 1, true, dark},
        {"switched back to light", 0, false, light},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(theme.write(step.theme));
        EXPECT_EQ(model->dark(), step.theme == 1);
        if (step.reload) {
            // A fresh document, whose scheme comes from the bridge anew.
            runJs(QStringLiteral("window.beforeReload = true;"));
            model->reload();
            ASSERT_TRUE(spinUntil(
                [&] {
                    runJs(QStringLiteral("document.title = 'fresh:' + !window.beforeReload;"));
                    spinFor(50ms);
                    return pageTitle() == QStringLiteral("fresh:true");
                },
                20s));
        }
        EXPECT_TRUE(spinUntil([&] { return shown() == step.page; }, 10s)) << pageTitle().toStdString();
    }
}

TEST_F(DashboardWebEngineTest, AFailedPairingReachesThePage) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    // Sent as JSON text, where other tests send an object; the bridge takes both. The code was not
    // issued by this server, so the pairing is refused.
    runJs(QStringLiteral(
        "window.QuillboxApp.postMessage(JSON.stringify({ type: 'pair', code: 'ZZZZ-ZZZZ' }));"));
    ASSERT_TRUE(spinUntil([&] { return pageTitle().startsWith(QStringLiteral("event:")); }, 20s))
        << pageTitle().toStdString();
    EXPECT_TRUE(pageTitle().startsWith(QStringLiteral("event:{\"type\":\"pairFailed\",\"message\":\"")))
        << pageTitle().toStdString();
    EXPECT_FALSE(controller->paired());
    EXPECT_FALSE(item("pairedSnackBar")->isVisible());
}

TEST_F(DashboardWebEngineTest, OnlyWebAddressesLeaveForTheBrowserAndTheViewStaysOnTheDashboard) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    const QUrl dashboard = pageUrl();
    // The two refused addresses go first: messages are handled in order, so once the third one has
    // reached the browser, the others have been dealt with. The short wait after it catches a late
    // arrival.
    runJs(QStringLiteral(
        "window.QuillboxApp.postMessage({ type: 'openExternal', url: 'file:///etc/passwd' });"
        "window.QuillboxApp.postMessage({ type: 'openExternal', url: 'javascript:alert(1)' });"
        "window.QuillboxApp.postMessage({ type: 'openExternal', url: 'https://example.org/help' });"));
    ASSERT_TRUE(spinUntil([&] { return !browser.urls.isEmpty(); }, 10s));
    spinFor(300ms);
    EXPECT_EQ(browser.urls, QStringList{QStringLiteral("https://example.org/help")});

    // A link to another site opens in the browser and is never shown here; a mail link opens nothing.
    browser.urls.clear();
    runJs(QStringLiteral("location.href = 'mailto:help@example.org';"));
    spinFor(300ms);
    runJs(QStringLiteral("location.href = 'http://localhost:1/elsewhere';"));
    ASSERT_TRUE(spinUntil([&] { return !browser.urls.isEmpty(); }, 10s));
    spinFor(300ms);
    EXPECT_EQ(browser.urls, QStringList{QStringLiteral("http://localhost:1/elsewhere")});
    EXPECT_EQ(pageUrl(), dashboard);
    EXPECT_FALSE(model->hasError());

    // A new window opens in the same view under the same rules.
    runJs(QStringLiteral("window.open('/#/devices', '_blank');"));
    ASSERT_TRUE(spinUntil([&] { return pageUrl().fragment() == QStringLiteral("/devices"); }, 10s))
        << pageUrl().toString().toStdString();
    EXPECT_EQ(browser.urls.size(), 1);
}

TEST_F(DashboardWebEngineTest, AFrameOfAnotherOriginCannotUseTheBridge) {
    // A dashboard page that embeds a frame from another origin (another port). Asked to, the frame
    // tries the page's object, then the web channel itself with messages of its own, and reports
    // to the page what it could do.
    TestServer site;
    TestServer other;
    site.script("GET", "/",
                {Reply::text("<!doctype html><title>Site</title><iframe src=\"" + other.url().toStdString() +
                             "/frame\"></iframe><script>window.addEventListener('message', function (e) {"
                             " if (String(e.data).indexOf('frame:') === 0) document.title = e.data; });"
                             "</script>")});
    // The frame waits for a message, tries the top page's object, then speaks the web channel's
    // protocol by hand: type 3 asks for the published objects, and its answer carries the number
    // of postMessage, which type 6 needs to call it. The calls go out without the page's key. If
    // there is no transport, the frame reports that and stops.
    other.script("GET", "/frame", {Reply::text(R"HTML(<!doctype html><script>
window.addEventListener('message', function () {
  var report = [];
  try {
    window.top.QuillboxApp.postMessage({ type: 'openExternal', url: 'https://example.org/top' });
    report.push('top:reached');
  } catch (e) { report.push('top:blocked'); }
  report.push('own:' + typeof window.QuillboxApp);
  if (typeof qt === 'undefined' || !qt.webChannelTransport) {
    report.push('transport:none');
    parent.postMessage('frame:' + report.join(','), '*');
    return;
  }
  report.push('transport:found');
  var t = qt.webChannelTransport;
  t.onmessage = function (m) {
    var data = JSON.parse(m.data);
    if (data.id !== 1) return;
    var index = data.data.quillbox.methods.filter(function (x) { return x[0] === 'postMessage'; })[0][1];
    [{ type: 'openExternal', url: 'https://example.org/frame' }, { type: 'pair', code: 'ABCD-EFGH' }]
      .forEach(function (msg, i) {
        t.send(JSON.stringify({ type: 6, object: 'quillbox', method: index, args: ['', msg], id: 10 + i }));
      });
    parent.postMessage('frame:' + report.join(',') + ',sent', '*');
  };
  t.send(JSON.stringify({ type: 3, id: 1 }));
});
</script>)HTML")});
    // A pair message that got through would succeed with this answer, and both the request count
    // and paired() would show it.
    site.script("POST", "/api/agent/pair",
                {Reply::json({{"deviceId", "d"}, {"token", "t"}, {"workspaceName", "W"}})});

    ASSERT_NO_FATAL_FAILURE(openScreen(site.url()));
    ASSERT_NO_FATAL_FAILURE(waitForPage(QStringLiteral("Site")));
    // The frame must have loaded, and its script must have run, before it is spoken to; a message
    // sent earlier would be lost.
    ASSERT_TRUE(spinUntil([&] { return other.count("GET", "/frame") == 1; }, 10s));
    spinFor(500ms);
    runJs(QStringLiteral("frames[0].postMessage('go', '*');"));
    ASSERT_TRUE(spinUntil([&] { return pageTitle().startsWith(QStringLiteral("frame:")); }, 15s))
        << pageTitle().toStdString();
    EXPECT_TRUE(pageTitle().contains(QStringLiteral("top:blocked"))) << pageTitle().toStdString();
    EXPECT_TRUE(pageTitle().contains(QStringLiteral("own:undefined"))) << pageTitle().toStdString();
    // The report is sent right after the calls, so they get a second to take effect before the
    // checks.
    spinFor(1000ms);
    EXPECT_TRUE(browser.urls.isEmpty()) << browser.urls.join(' ').toStdString();
    EXPECT_EQ(site.count("POST", "/api/agent/pair"), 0u);
    EXPECT_FALSE(controller->paired());

    // The page itself still can.
    runJs(QStringLiteral(
        "window.QuillboxApp.postMessage({ type: 'openExternal', url: 'https://example.org/page' });"));
    ASSERT_TRUE(spinUntil([&] { return !browser.urls.isEmpty(); }, 10s));
    EXPECT_EQ(browser.urls, QStringList{QStringLiteral("https://example.org/page")});
}

TEST_F(DashboardWebEngineTest, TheOfflineViewShowsWhileTheServerIsGoneAndThePageComesBackByItself) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    runJs(QStringLiteral("location.hash = '#/devices';"));
    // Waits for the model and not just the page, because the model's last address is what the
    // recovery returns to.
    ASSERT_TRUE(spinUntil([&] { return model->currentUrl().fragment() == QStringLiteral("/devices"); }, 10s));

    server->stop();
    model->reload();
    ASSERT_TRUE(spinUntil([&] { return model->hasError(); }, 20s));
    EXPECT_EQ(model->error(), QStringLiteral("The page could not be loaded (CannotConnect)."));
    auto* offline = item("offlineView");
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->isVisible());
    EXPECT_FALSE(item("webHolder")->isVisible());
    EXPECT_EQ(iconNamesShownAsText(screen.get()), QStringList()) << "the offline view's icons are glyphs";

    // Longer than the 3000 ms between two health checks, so at least one falls into this wait.
    spinFor(3500ms); // a failing health check keeps the offline view
    EXPECT_TRUE(model->hasError());

    // Back on the same port and so under the same address, which is what the health check asks.
    // The fifteen seconds below allow for several checks, as they come three seconds apart.
    server->start();
    ASSERT_TRUE(spinUntil([&] { return !model->hasError(); }, 15s));
    ASSERT_TRUE(
        spinUntil([&] { return !model->loading() && pageTitle() == QStringLiteral("Pellomar"); }, 20s));
    EXPECT_FALSE(offline->isVisible());
    EXPECT_EQ(pageUrl().fragment(), QStringLiteral("/devices"));
}

TEST_F(DashboardWebEngineTest, ASignInLinkOffersTheBrowserAndTheViewReloadsOnReturn) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    runJs(QStringLiteral("location.hash = '#/devices';"));
    ASSERT_TRUE(spinUntil([&] { return model->currentUrl().fragment() == QStringLiteral("/devices"); }, 10s));
    const QUrl dashboard = pageUrl();

    // The marker lives in the page's window object: it survives a refused navigation and
    // disappears with a reload.
    runJs(QStringLiteral(
        "window.marker = 'before'; location.href = 'https://accounts.google.com/o/oauth2/auth?x=1';"));
    auto* dialog = screen->findChild<QObject*>(QStringLiteral("browserDialog"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(spinUntil([&] { return dialog->property("opened").toBool(); }, 10s));
    EXPECT_TRUE(browser.urls.isEmpty());
    EXPECT_EQ(pageUrl(), dashboard);

    QMetaObject::invokeMethod(item("openBrowserButton"), "clicked");
    ASSERT_TRUE(spinUntil([&] { return !dialog->property("visible").toBool(); }, 5s));
    EXPECT_EQ(browser.urls, QStringList{dashboard.toString()});
    EXPECT_TRUE(model->reloadOnResume());

    // Back in the window: one reload of the page.
    runJs(QStringLiteral("document.title = 'waiting';"));
    // With another title set first, Pellomar can return only when the page is loaded again.
    ASSERT_TRUE(spinUntil([&] { return pageTitle() == QStringLiteral("waiting"); }, 10s));
    model->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(
        spinUntil([&] { return pageTitle() == QStringLiteral("Pellomar") && !model->loading(); }, 20s));
    runJs(QStringLiteral("document.title = 'marker:' + typeof window.marker;"));
    ASSERT_TRUE(spinUntil([&] { return pageTitle().startsWith(QStringLiteral("marker:")); }, 10s));
    // A fresh window object without the marker, so the page was really reloaded.
    EXPECT_EQ(pageTitle(), QStringLiteral("marker:undefined"));
    EXPECT_FALSE(model->reloadOnResume());
    EXPECT_EQ(pageUrl(), dashboard);
}

TEST_F(DashboardWebEngineTest, ARedirectToAnotherSiteGoesToTheBrowserAndAnErrorPageShowsAsItCame) {
    TestServer site;
    site.script("GET", "/", {Reply::text("<!doctype html><title>Site</title><p>home</p>")});
    // The first address is on the dashboard's own site and passes; the rule has to apply again to
    // the redirect's target. The refused redirect must leave the current page in place and raise
    // no offline view.
    Reply away = Reply::empty(302);
    away.headers = {{"Location", "http://localhost:1/elsewhere"}};
    site.script("GET", "/away", {away});
    // An error status with a body is a page that arrived: the view shows it, and it does not count
    // as a failed load.
    site.script("GET", "/missing", {Reply::text("<!doctype html><title>Missing</title>", 404)});
    ASSERT_NO_FATAL_FAILURE(openScreen(site.url()));
    ASSERT_NO_FATAL_FAILURE(waitForPage(QStringLiteral("Site")));

    runJs(QStringLiteral("location.href = '/away';"));
    ASSERT_TRUE(spinUntil([&] { return !browser.urls.isEmpty(); }, 10s));
    spinFor(500ms);
    EXPECT_EQ(browser.urls, QStringList{QStringLiteral("http://localhost:1/elsewhere")});
    EXPECT_EQ(pageUrl(), QUrl(site.url() + QStringLiteral("/")));
    EXPECT_FALSE(model->hasError()) << model->error().toStdString();

    runJs(QStringLiteral("location.href = '/missing';"));
    ASSERT_TRUE(
        spinUntil([&] { return pageTitle() == QStringLiteral("Missing") || model->hasError(); }, 10s));
    spinFor(300ms);
    EXPECT_EQ(pageTitle(), QStringLiteral("Missing"));
    EXPECT_FALSE(model->hasError()) << model->error().toStdString();
}

TEST_F(DashboardWebEngineTest, TheBackActionGoesThroughThePageHistoryBeforeClosing) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    CloseRecorder closes;
    ASSERT_TRUE(QObject::connect(screen.get(), SIGNAL(closed(QString)), &closes, SLOT(closed(QString))));
    // A navigation of the program's own (a page's own, without a click, would not count for back).
    webView()->setProperty("url", QUrl(server->url() + QStringLiteral("/#/devices")));
    ASSERT_TRUE(spinUntil([&] { return pageUrl().fragment() == QStringLiteral("/devices"); }, 10s));

    // canGoBack is a property of its own and may follow the address a little later; calling
    // handleBack() before it is true would close the screen.
    ASSERT_TRUE(spinUntil([&] { return webView()->property("canGoBack").toBool(); }, 10s));

    QMetaObject::invokeMethod(screen.get(), "handleBack");
    ASSERT_TRUE(spinUntil([&] { return pageUrl().fragment().isEmpty(); }, 10s))
        << pageUrl().toString().toStdString();
    EXPECT_TRUE(closes.results.isEmpty());

    QMetaObject::invokeMethod(screen.get(), "handleBack");
    EXPECT_EQ(closes.results, QStringList{QString()});
}

// The page downloads a file as the dashboard does (a link with a download name): it arrives in the
// user's Downloads folder, a second one of the same name beside it under a free name, and the
// screen lists both with "Show in folder".
TEST_F(DashboardWebEngineTest, APageDownloadArrivesInTheDownloadsFolder) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    // SetUp() moved the home folder into the test's own, so this is not the user's real Downloads.
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    const auto download = [&](const QString& text) {
        runJs(
            QStringLiteral("(function () { var a = document.createElement('a');"
                           "  a.href = URL.createObjectURL(new Blob(['%1'], { type: 'text/plain' }));"
                           "  a.download = 'report.txt'; document.body.appendChild(a); a.click(); a.remove();"
                           "})();")
                .arg(text));
    };
    download(QStringLiteral("first"));
    const QString first = downloads + QStringLiteral("/report.txt");
    ASSERT_TRUE(spinUntil(
        [&] {
            // New entries come after older ones, so the second download is items[1] below. The
            // file is read once its state is done, as it may be incomplete before that.
            const QVariantList items = model->downloads()->items();
            return !items.isEmpty() && items[0].toMap().value("state") == QStringLiteral("done");
        },
        20s));
    EXPECT_EQ(readFile(first), QByteArray("first"));

    download(QStringLiteral("second"));
    ASSERT_TRUE(spinUntil(
        [&] {
            const QVariantList items = model->downloads()->items();
            return items.size() == 2 && items[1].toMap().value("state") == QStringLiteral("done");
        },
        20s));
    EXPECT_EQ(readFile(downloads + QStringLiteral("/report (1).txt")), QByteArray("second"));
    EXPECT_EQ(readFile(first), QByteArray("first")) << "never overwritten";

    QQuickItem* row = findItem(screen.get(), QStringLiteral("download:report (1).txt"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isVisible());
    QStringList shown;
    // Takes the place of opening a file manager and records the path instead.
    model->downloads()->setShowInFolder([&shown](const QString& path) { shown.append(path); });
    QQuickItem* show = findItem(row, QStringLiteral("showInFolderButton"));
    ASSERT_TRUE(show && show->isVisible());
    QMetaObject::invokeMethod(show, "clicked");
    EXPECT_EQ(shown, QStringList{downloads + QStringLiteral("/report (1).txt")});
}

// A file input of the page opens the platform's file dialog; the chosen file reaches the page.
TEST_F(DashboardWebEngineTest, AFileInputOfThePageOpensTheFileDialog) {
    ASSERT_NO_FATAL_FAILURE(openDashboard());
    const QString chosen = QDir::homePath() + QStringLiteral("/notes.txt");
    writeFile(chosen, "notes");
    // An input that covers the page, so that a real click (a user's gesture) reaches it.
    runJs(QStringLiteral(
        "(function () { var i = document.createElement('input'); i.type = 'file'; i.multiple = true;"
        "  i.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0.01;z-index:99999';"
        "  i.addEventListener('change', function () {"
        "    document.title = 'chosen:' + Array.from(i.files).map(function (f) {"
        "      return f.name + '/' + f.size; }).join(','); });"
        "  document.body.appendChild(i); document.title = 'input'; })();"));
    ASSERT_TRUE(spinUntil([&] { return pageTitle() == QStringLiteral("input"); }, 10s));
    auto* chooser = screen->findChild<FileChooser*>(QStringLiteral("uploadChooser"));
    ASSERT_TRUE(chooser);
    // Repeats the click until the dialog is up, waiting up to a second after each, because a click
    // may come before the input can receive it. The point (550, 500) lies well inside the 1100 by
    // 800 window, over the page.
    ASSERT_TRUE(spinUntil(
        [&] {
            QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(550, 500));
            return spinUntil([&] { return chooser->visible(); }, 1s);
        },
        20s));
    EXPECT_EQ(chooser->mode(), FileChooser::OpenFiles);
    ASSERT_TRUE(chooser->dialog());
    EXPECT_EQ(chooser->dialog()->directory().absolutePath(), QDir::homePath());
    // As the user types the name into the dialog and presses Open.
    auto* name = chooser->dialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    // A bare name is enough, since the dialog resolves it against its current folder, the home
    // folder checked above.
    name->setText(QStringLiteral("notes.txt"));
    QMetaObject::invokeMethod(chooser->dialog(), "accept");
    ASSERT_TRUE(spinUntil([&] { return pageTitle().startsWith(QStringLiteral("chosen:")); }, 10s));
    // The file holds the word notes, five bytes, hence the size 5 after the slash.
    EXPECT_EQ(pageTitle(), QStringLiteral("chosen:notes.txt/5"));
}

} // namespace

#include "dashboard_webengine_test.moc"
