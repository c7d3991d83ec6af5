// The admin API's guard, its checks, fault injection and the index and command views.
#include "devserver_fixture.h"

using namespace pellomar::devserver;
using namespace pellomar::devserver::test;
using namespace std::chrono_literals;

namespace {

// Starts each test with one paired device. Tests act as that device through client() and its
// token, and as the administrator through adminCall, which takes the expected status as its last
// argument.
class AdminRoutesTest : public DevServerTest {
protected:
    void SetUp() override {
        // The base fixture comes first, because pairing already needs its server and admin_.
        DevServerTest::SetUp();
        const Json paired = Json::parse(admin_
                                            ->Post("/api/agent/pair",
                                                   Json{{"code", newPairingCode()},
                                                        {"name", "Laptop"},
                                                        {"platform", "linux"},
                                                        {"agentVersion", "0.3.6"}}
                                                       .dump(),
                                                   "application/json")
                                            ->body);
        // If pairing was refused the key is missing and at() throws, which ends the test here
        // instead of letting it go on without a device.
        deviceId = paired.at("deviceId");
        token = paired.at("token");
    }

    // The result is false when no whole answer came back, as after a dropped connection, so a test
    // that expects this must check it before using ->.
    httplib::Result heartbeat() {
        return client()->Post("/api/agent/heartbeat", {{"Authorization", "Bearer " + token}},
                              R"({"freeBytes":1,"totalBytes":2,"agentVersion":"0.3.6","roots":[]})",
                              "application/json");
    }

    // Adds a fault that must be accepted. Bodies that should be refused go through adminCall with
    // 400 instead.
    Json fault(const Json& body) { return adminCall("POST", "/api/admin/faults", body, 201); }

    std::string deviceId;
    std::string token;
};

TEST_F(AdminRoutesTest, RefusesOtherOriginsAndHostNames) {
    // The port is part of the comparison, so the accepted cases need the one the server really
    // got.
    const std::string port = std::to_string(server_->port());
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // A request without an Origin passes, while the literal "null" does not. An Origin on the
    // right address with another port is refused, and so is one that agrees with its Host when the
    // name is not a loopback name, as in the last case.
    const Case cases[] = {
        {{}, 200},
        {{{"Origin", "http://127.0.0.1:" + port}}, 200},
        {{{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
        {{{"Host", "[::1]:" + port}}, 200},
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", "http://127.0.0.1:1"}}, 403},
        {{{"Host", "evil.example:" + port}}, 403},
        {{{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}}, 403},
    };
    for (const Case& c : cases) {
        const auto get = admin_->Get("/api/admin/devices", c.headers);
        ASSERT_TRUE(get);
        // The first header value labels the failure; the case without headers has none to show.
        EXPECT_EQ(get->status, c.status) << (c.headers.empty() ? "" : c.headers.begin()->second);
        const auto post = admin_->Post("/api/admin/pairing-codes", c.headers, "", "application/json");
        // The guard must treat reads and writes alike. A request that gets through creates a code,
        // hence 201 instead of 200.
        EXPECT_EQ(post->status, c.status == 200 ? 201 : 403);
    }
    // The agent API and the page are not guarded: the agent sends no Origin and may use any name.
    EXPECT_EQ(admin_->Get("/api/health", {{"Host", "pellomar.test"}})->status, 200);

    // The body is a valid command, so only the content type can be the reason for the 415. An HTML
    // form can send text/plain to another site, but not application/json.
    const auto form =
        admin_->Post("/api/admin/devices/" + deviceId + "/commands", R"({"type":"delete"})", "text/plain");
    EXPECT_EQ(form->status, 415);
    // The refusal must come before the command is stored, not after.
    EXPECT_TRUE(adminCall("GET", "/api/admin/devices/" + deviceId + "/commands").at("commands").empty());
}

TEST_F(AdminRoutesTest, QueueingChecksTheDeviceAndTheCommand) {
    const std::string base = "/api/admin/devices/" + deviceId + "/commands";
    EXPECT_EQ(adminCall("POST", base, {{"payload", Json::object()}}, 400).at("error"),
              "Invalid request: \"type\" must be a string");
    EXPECT_EQ(adminCall("POST", base, {{"type", ""}}, 400).at("error"),
              "Invalid request: \"type\" must be a non-empty string");
    // The braces hold two numbers, so Json builds the array [1,2] here and not an object.
    EXPECT_EQ(adminCall("POST", base, {{"type", "list"}, {"payload", {1, 2}}}, 400).at("error"),
              "Invalid request: \"payload\" must be an object");
    EXPECT_EQ(adminCall("POST", "/api/admin/devices/dev_none/commands", {{"type", "list"}}, 404).at("error"),
              "Unknown device: dev_none");
    // A payload that was left out is stored as an empty object, so readers of a command need not
    // handle its absence.
    EXPECT_EQ(adminCall("POST", base, {{"type", "List"}}, 201).at("payload"), Json::object())
        << "any type is queued; the device decides what it supports";
    EXPECT_EQ(adminCall("GET", "/api/admin/commands/cmd_none", nullptr, 404).at("error"),
              "Unknown command: cmd_none");
    EXPECT_EQ(adminCall("GET", "/api/admin/nothing", nullptr, 404).at("error"),
              "Not found: /api/admin/nothing");

    // Texts that are not UTF-8 are refused or echoed with U+FFFD, never a failed answer.
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/dev_%FF", nullptr, 404).at("error"),
              "Unknown device: dev_\xEF\xBF\xBD");
    // %FF is a byte that never occurs in UTF-8. In the device id above it only has to be shown, so
    // U+FFFD takes its place; as a query value it is refused outright.
    EXPECT_EQ(
        adminCall("GET", "/api/admin/devices/" + deviceId + "/index?parent=%2F%FF", nullptr, 400).at("error"),
        "Invalid request: \"parent\" must be UTF-8 text");
}

TEST_F(AdminRoutesTest, CancelsOnlyCommandsTheDeviceDoesNotHave) {
    const std::string delivered = queue(deviceId, "list").at("id");
    // This poll hands over what is queued so far, so it has to stand between the two queue calls.
    // Moved below the second, it would deliver both commands, and neither could be canceled.
    client()->Get("/api/agent/commands?wait=0", {{"Authorization", "Bearer " + token}});
    const std::string waiting = queue(deviceId, "list").at("id");
    EXPECT_EQ(adminCall("POST", "/api/admin/commands/" + delivered + "/cancel", nullptr, 409).at("error"),
              "The device already has this command");
    EXPECT_EQ(adminCall("POST", "/api/admin/commands/" + waiting + "/cancel").at("state"), "canceled");
    // Canceling finishes a command, so a second attempt gets 409 as well, but with another message
    // than a delivered command.
    EXPECT_EQ(adminCall("POST", "/api/admin/commands/" + waiting + "/cancel", nullptr, 409).at("error"),
              "This command has already finished");
    const Json listed = adminCall("GET", "/api/admin/devices/" + deviceId + "/commands").at("commands");
    ASSERT_EQ(listed.size(), 2u);
    // The canceled command stays in the list, and it comes first because it was queued last.
    EXPECT_EQ(listed[0].at("id"), waiting) << "newest first";
}

TEST_F(AdminRoutesTest, InjectedStatusesHitTheNextRequestsOfTheirPathOnly) {
    // The prefix is compared as plain text and may end inside a word: "/api/agent/heart" covers
    // /api/agent/heartbeat.
    const Json added = fault({{"pathPrefix", "/api/agent/heart"}, {"count", 2}, {"status", 503}});
    EXPECT_EQ(added.at("count"), 2);
    EXPECT_EQ(adminCall("GET", "/api/admin/faults").at("faults").size(), 1u);
    // A request for another path must not use up the count either: both heartbeats below still get
    // the 503.
    EXPECT_EQ(admin_->Get("/api/health")->status, 200) << "another path";
    for (int i = 0; i < 2; ++i) {
        const auto hit = heartbeat();
        EXPECT_EQ(hit->status, 503);
        EXPECT_EQ(hit->body, "") << "an injected status has no body of its own";
    }
    EXPECT_EQ(heartbeat()->status, 200);
    // A fault leaves the list once its count is used up.
    EXPECT_TRUE(adminCall("GET", "/api/admin/faults").at("faults").empty());

    // A slow-down answer with its header and message; the admin API is never faulted.
    fault({{"pathPrefix", "/api/"}, {"status", 429}, {"retryAfter", 5}, {"error", "Slow down"}});
    // The prefix "/api/" would cover this path too. The call must neither get the 429 nor use it
    // up, since the heartbeat after it still has to receive it.
    EXPECT_EQ(adminCall("GET", "/api/admin/devices").at("devices").size(), 1u);
    const auto slowed = heartbeat();
    EXPECT_EQ(slowed->status, 429);
    EXPECT_EQ(slowed->get_header_value("retry-after"), "5");
    // The inner parentheses are needed because the macro would split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(Json::parse(slowed->body), (Json{{"error", "Slow down"}}));

    fault({{"pathPrefix", "/api/agent/"}, {"count", 5}, {"status", 500}});
    // None of the five hits has been used, so the 200 below can only come from the clearing.
    adminCall("DELETE", "/api/admin/faults");
    EXPECT_EQ(heartbeat()->status, 200);
}

TEST_F(AdminRoutesTest, InjectedDelaysAndDroppedConnections) {
    // A fault with only a delay holds the request back and then lets it be answered as usual,
    // hence the 200 below.
    fault({{"pathPrefix", "/api/health"}, {"delayMs", 300}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(admin_->Get("/api/health")->status, 200);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

    fault({{"pathPrefix", "/api/agent/heartbeat"}, {"drop", true}});
    EXPECT_FALSE(heartbeat()) << "the connection closed without a whole answer";
    // No count was given, and the second heartbeat gets through: a fault without a count hits
    // once.
    EXPECT_EQ(heartbeat()->status, 200);
}

TEST_F(AdminRoutesTest, RefusesFaultsThatMeanNothing) {
    // The cases cover a missing or relative path, a fault without any effect, values outside their
    // range, and two effects that exclude each other. The exact messages are pinned, limits
    // included.
    const std::pair<Json, std::string> cases[] = {
        {{{"status", 503}}, "Invalid request: \"pathPrefix\" must be a string"},
        {{{"pathPrefix", "api"}, {"status", 503}},
         "Invalid request: \"pathPrefix\" must be a path that starts with /"},
        {{{"pathPrefix", "/api"}}, "Invalid request: a fault needs a \"status\", a \"delayMs\" or \"drop\""},
        {{{"pathPrefix", "/api"}, {"status", 99}},
         "Invalid request: \"status\" must be an HTTP status from 200 to 599"},
        {{{"pathPrefix", "/api"}, {"status", 503}, {"count", 0}},
         "Invalid request: \"count\" must be a number from 1 to 1000000"},
        {{{"pathPrefix", "/api"}, {"status", 503}, {"drop", true}},
         "Invalid request: a fault either answers with a \"status\" or drops the connection"},
        {{{"pathPrefix", "/api"}, {"delayMs", -1}},
         "Invalid request: \"delayMs\" must be a number of milliseconds from 0 to 120000"},
    };
    for (const auto& [body, message] : cases) {
        EXPECT_EQ(adminCall("POST", "/api/admin/faults", body, 400).at("error"), message) << body.dump();
    }
    // A refused fault must leave nothing behind, or it would hit later requests.
    EXPECT_TRUE(adminCall("GET", "/api/admin/faults").at("faults").empty());
}

TEST_F(AdminRoutesTest, ReadsTheIndexByFolderPathRootsAndName) {
    const auto entry = [](const std::string& path, const Json& parent, bool folder) {
        // The name is what follows the last slash: "/home/me/notes.txt" gives "notes.txt". The
        // parent is passed as Json so that a root can have null there.
        return Json{{"path", path},       {"parentPath", parent}, {"name", path.substr(path.rfind('/') + 1)},
                    {"isFolder", folder}, {"sizeBytes", 0},       {"mimeType", nullptr}};
    };
    // One root with two children, one of which is a folder with a file of its own. This lets a
    // listing by parent, by root and by name give different entries.
    const Json batch = {{"entries",
                         {entry("/home/me", nullptr, true), entry("/home/me/Photos", "/home/me", true),
                          entry("/home/me/notes.txt", "/home/me", false),
                          entry("/home/me/Photos/cat.jpg", "/home/me/Photos", false)}}};
    ASSERT_EQ(client()
                  ->Post("/api/agent/index", {{"Authorization", "Bearer " + token}}, batch.dump(),
                         "application/json")
                  ->status,
              200);
    const std::string base = "/api/admin/devices/" + deviceId + "/index";
    // Without a query the answer carries the number of entries for the whole device.
    EXPECT_EQ(adminCall("GET", base).at("count"), 4);
    EXPECT_EQ(adminCall("GET", base + "?parent=%2Fhome%2Fme").at("entries")[0].at("name"), "Photos");
    // A root is an entry whose parent is null, here only /home/me.
    EXPECT_EQ(adminCall("GET", base + "?roots=1").at("entries")[0].at("path"), "/home/me");
    // The search ignores case and looks beyond the top folder: CAT finds cat.jpg inside Photos.
    EXPECT_EQ(adminCall("GET", base + "?search=CAT").at("entries")[0].at("path"), "/home/me/Photos/cat.jpg");
    // Asking for one path gives a single "entry" and not a list, so an unknown path can be a 404.
    EXPECT_EQ(adminCall("GET", base + "?path=%2Fhome%2Fme%2Fnotes.txt").at("entry").at("isFolder"), false);
    EXPECT_EQ(adminCall("GET", base + "?path=%2Fnope", nullptr, 404).at("error"), "Not in the index: /nope");
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/" + deviceId).at("indexedEntries"), 4);
}

// Compressing an answer of a few bytes costs more than sending it; a long one is still compressed.
TEST_F(AdminRoutesTest, CompressesOnlyLongAnswers) {
    // The root and the 40 files added below make 41 entries sent, but a listing of /r shows only
    // the 40, since the root is not its own child.
    Json entries = Json::array(
        {{{"path", "/r"}, {"parentPath", nullptr}, {"name", "r"}, {"isFolder", true}, {"sizeBytes", 0}}});
    for (int i = 0; i < 40; ++i) {
        const std::string name = "file-" + std::to_string(i) + ".txt";
        entries.push_back({{"path", "/r/" + name},
                           {"parentPath", "/r"},
                           {"name", name},
                           {"isFolder", false},
                           {"sizeBytes", i}});
    }
    // Both requests offer the same encodings, so the client's wishes cannot explain why only one
    // answer is compressed.
    const httplib::Headers asks = {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "br, gzip"}};
    const auto indexed =
        client()->Post("/api/agent/index", asks, Json{{"entries", entries}}.dump(), "application/json");
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->status, 200);
    EXPECT_FALSE(indexed->has_header("Content-Encoding"));
    // The short answer names a charset and the long one below does not. Both values are compared
    // exactly, so giving them one common form breaks one of the checks.
    EXPECT_EQ(indexed->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // In this answer "entries" is the number taken in; in the listing below it is the array
    // itself.
    EXPECT_EQ(Json::parse(indexed->body).at("entries"), 41);

    const auto listed = admin_->Get("/api/admin/devices/" + deviceId + "/index?parent=%2Fr",
                                    {{"Accept-Encoding", "br, gzip"}});
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->has_header("Content-Encoding"));
    EXPECT_EQ(listed->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(listed->body).at("entries").size(), 40U); // taken apart by the client
}

TEST_F(AdminRoutesTest, ServesTheDashboardPageWithAStrictPolicy) {
    const auto page = admin_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<!doctype html>"), std::string::npos);
    // With script-src 'self' alone an inline script would not run, so the page's code has to come
    // from files such as /app.js. Only this part of the policy is pinned.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(admin_->Get("/index.html")->body, page->body);
    // The exact types matter: under a nosniff header browsers refuse scripts and style sheets that
    // are served with a wrong one.
    EXPECT_EQ(admin_->Get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(admin_->Get("/app.css")->get_header_value("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(admin_->Get("/missing.js")->status, 404);
    EXPECT_EQ(Json::parse(admin_->Get("/api/health")->body).at("status"), "ok");
}

} // namespace
