// What the server keeps up to date from devices' reports: the index of folders that are no longer
// shared, the activity, and the trash list that deletes fill and restores empty.
#include "devserver_fixture.h"

using namespace pellomar::devserver;
using namespace pellomar::devserver::test;

namespace {

// Plays one paired device against a running server: a test sends raw agent requests as that device
// and compares what the admin API then says about it.
class BookkeepingTest : public DevServerTest {
protected:
    void SetUp() override {
        // The base must be set up first, since pairing needs the server it provides.
        DevServerTest::SetUp();
        agent = pairAgent();
    }

    Json device() const { return adminCall("GET", "/api/admin/devices/" + agent.deviceId); }
    // The query goes in without its question mark and must already be percent-encoded, as in
    // "parent=%2Fb".
    Json index(const std::string& query) const {
        return adminCall("GET", "/api/admin/devices/" + agent.deviceId + "/index?" + query);
    }
    Json trash() const {
        return adminCall("GET", "/api/admin/devices/" + agent.deviceId + "/trash").at("items");
    }
    // The texts keep the server's order, newest first.
    std::vector<std::string> events() const {
        const Json events = adminCall("GET", "/api/admin/devices/" + agent.deviceId + "/events").at("events");
        std::vector<std::string> texts;
        for (const Json& event : events) {
            texts.push_back(event.at("text"));
        }
        return texts;
    }

    // Queues a delete of the path and has the device carry it out.
    void deleted(const std::string& path, const Json& result) {
        const std::string id = queue(agent.deviceId, "delete", {{"path", path}}).at("id");
        // Exactly one command may be waiting, so a test must have dealt with earlier ones. A
        // failed ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(poll(agent).size(), 1u);
        // The path leaves the index before the result is reported. The size and folder flag in the
        // trash list must therefore survive its removal from the index.
        agentCall("POST", "/api/agent/index", agent, {{"entries", Json::array()}, {"removedPaths", {path}}});
        report(agent, id, {{"ok", true}, {"result", result}});
    }

    Agent agent;
};

TEST_F(BookkeepingTest, AFolderThatIsNoLongerSharedLeavesTheIndexAtOnce) {
    const Json both =
        Json::array({{{"path", "/a"}, {"available", true}}, {{"path", "/b"}, {"available", true}}});
    heartbeat(agent, both);
    // Three entries under /a, counting the folder itself, and two under /b.
    agentCall("POST", "/api/agent/index", agent,
              {{"entries",
                {indexEntry("/a", nullptr, true), indexEntry("/a/secret.txt", "/a", false, 5),
                 indexEntry("/a/sub", "/a", true), indexEntry("/b", nullptr, true),
                 indexEntry("/b/kept.txt", "/b", false, 3)}}});
    ASSERT_EQ(device().at("indexedEntries"), 5);

    // A root missing from the heartbeat is no longer shared and loses its entries, 5 - 3 = 2. One
    // listed as unavailable keeps them.
    heartbeat(agent, Json::array({{{"path", "/b"}, {"available", false}}})); // /b is merely unplugged
    EXPECT_EQ(device().at("indexedEntries"), 2);
    EXPECT_EQ(index("search=secret").at("count"), 0);
    EXPECT_EQ(index("roots=1").at("entries").size(), 1u);
    EXPECT_EQ(index("parent=%2Fb").at("count"), 1);
    // Newest first, so /b stands before /a although /a came first in the heartbeat.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"Stopped sharing /a: 3 items removed from the index",
                                        "Started sharing /b", "Started sharing /a", "Paired as Laptop"}));

    // The same roots again change nothing and say nothing.
    heartbeat(agent, Json::array({{{"path", "/b"}, {"available", true}}}));
    // The disk is plugged in again here, and that change of availability adds no event either.
    EXPECT_EQ(device().at("indexedEntries"), 2);
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(BookkeepingTest, DeletesFillTheTrashListAndRestoresEmptyItWhenTheItemIsBackOrGone) {
    agentCall("POST", "/api/agent/index", agent,
              {{"entries",
                {indexEntry("/r", nullptr, true), indexEntry("/r/a.txt", "/r", false, 12),
                 indexEntry("/r/b.txt", "/r", false, 7), indexEntry("/r/c", "/r", true)}}});
    deleted("/r/a.txt", {{"trashedAs", "/r/.quillbox-trash/1-a.txt"}});
    deleted("/r/b.txt", {{"trashedAs", "/r/.quillbox-trash/2-b.txt"}});
    deleted("/r/c", Json::object()); // the system's own trash says nothing of where it went

    // Newest first: index 0 is /r/c, 1 is /r/b.txt and 2 is /r/a.txt.
    Json items = trash();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].at("path"), "/r/c");
    EXPECT_EQ(items[0].at("isFolder"), true);
    // The report did not say where the folder went, so the place is null rather than left out.
    EXPECT_EQ(items[0].at("trashedAs"), nullptr);
    EXPECT_EQ(items[2].at("name"), "a.txt");
    // The delete report carried no size; 12 is what the index had held for the file.
    EXPECT_EQ(items[2].at("sizeBytes"), 12);

    // One restore: the item asked for, the command the device should get, the answer it gives, and
    // whether the item is still listed afterwards.
    struct Case {
        std::string item;
        Json payload; // what the device is asked
        Json result;  // what the device reports
        bool stays;
    };
    // The ids are copied before the loop, so they stay right while the list shrinks. An item
    // leaves when it was restored or when the device says not_in_trash; another failure, such as
    // an occupied destination, keeps it for a later try. Without a known trashedAs the payload
    // holds the path alone.
    const Case cases[] = {
        {items[2].at("id"),
         {{"path", "/r/a.txt"}, {"trashedAs", "/r/.quillbox-trash/1-a.txt"}},
         {{"ok", true}, {"result", {{"path", "/r/a.txt"}}}},
         false},
        {items[1].at("id"),
         {{"path", "/r/b.txt"}, {"trashedAs", "/r/.quillbox-trash/2-b.txt"}},
         {{"ok", false}, {"result", {{"code", "not_in_trash"}}}, {"error", "It's no longer in the trash"}},
         false},
        {items[0].at("id"),
         {{"path", "/r/c"}},
         {{"ok", false}, {"error", "Destination already exists: /r/c"}},
         true},
    };
    for (const Case& c : cases) {
        const Json restore = adminCall(
            "POST", "/api/admin/devices/" + agent.deviceId + "/trash/" + c.item + "/restore", nullptr, 201);
        // A second restore is refused with 409 while the first is still open.
        adminCall("POST", "/api/admin/devices/" + agent.deviceId + "/trash/" + c.item + "/restore", nullptr,
                  409);
        const Json commands = poll(agent);
        // A single command shows that the refused request queued nothing.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].at("type"), "restore");
        EXPECT_EQ(commands[0].at("payload"), c.payload);
        report(agent, restore.at("id"), c.result);
        const Json left = trash();
        // Looked up by id, because positions shift as items leave.
        const bool stays =
            std::any_of(left.begin(), left.end(), [&](const Json& item) { return item.at("id") == c.item; });
        EXPECT_EQ(stays, c.stays) << c.result.dump();
    }
    items = trash();
    ASSERT_EQ(items.size(), 1u);
    // The item that stayed carries the outcome of its last restore.
    EXPECT_EQ(items[0].at("restore").at("state"), "failed");
}

TEST_F(BookkeepingTest, AnItemRestoredOnTheComputerLeavesTheTrashListOnceTheIndexHasItBack) {
    agentCall("POST", "/api/agent/index", agent,
              {{"entries",
                {indexEntry("/r", nullptr, true), indexEntry("/r/back.txt", "/r", false, 12),
                 indexEntry("/r/new.txt", "/r", false, 7), indexEntry("/r/dir", "/r", true),
                 indexEntry("/r/gone.txt", "/r", false, 3)}}});
    for (const char* path : {"/r/back.txt", "/r/new.txt", "/r/dir", "/r/gone.txt"}) {
        deleted(path, Json::object());
    }
    ASSERT_EQ(trash().size(), 4u);

    Json other = indexEntry("/r/new.txt", "/r", false, 7);
    other["modifiedAt"] = "2025-01-01T09:00:00.000Z"; // another file under the same name
    agentCall(
        "POST", "/api/agent/index", agent,
        {{"entries", {indexEntry("/r/back.txt", "/r", false, 12), other, indexEntry("/r/dir", "/r", true)}}});
    const Json left = trash();
    std::vector<std::string> paths;
    for (const Json& item : left) {
        paths.push_back(item.at("path"));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/gone.txt", "/r/new.txt"}));
    // Gone for good: the item cannot be restored through the server any more.
    EXPECT_EQ(trash().size(), 2u);
}

} // namespace
