#include "devserver/index_store.h"

#include <gtest/gtest.h>
#include <map>

using namespace pellomar::devserver;

namespace {

const std::string device = "dev_1";

Json entry(const std::string& path, const Json& parent, bool isFolder = false) {
    // Cuts at either separator, so one helper serves both kinds of path: "D:\r\a" gives "a". A
    // path that ends in a separator, such as "/", gets an empty name.
    const auto cut = path.find_last_of("/\\");
    return Json{{"path", path},
                {"parentPath", parent},
                {"name", cut == std::string::npos ? path : path.substr(cut + 1)},
                {"isFolder", isFolder},
                {"sizeBytes", isFolder ? 0 : 12},
                {"mimeType", nullptr},
                {"modifiedAt", "2024-05-01T12:00:00.000Z"}};
}

// A scan identifier whose time part is `micros`.
std::string scanId(std::int64_t micros) {
    // Fills the number up to 20 digits: 100 becomes 17 zeros and "100", then the hyphen and eight
    // hex digits. A 64-bit time has at most 19 digits, so the number of zeros cannot drop below
    // zero.
    std::string digits = std::to_string(micros);
    return std::string(20 - digits.size(), '0') + digits + "-0a1b2c3d";
}

std::vector<std::string> paths(const IndexStore& store) {
    std::vector<std::string> list;
    // The tests compare whole lists, so they rely on all() giving the entries in the order of
    // their paths.
    for (const Json& item : store.all(device)) {
        list.push_back(item.at("path").get<std::string>());
    }
    return list;
}

IndexBatch batch(std::vector<Json> entries, std::optional<std::string> scan = std::nullopt,
                 std::vector<std::string> completed = {}, std::vector<std::string> removed = {}) {
    Json body{{"entries", std::move(entries)}, {"completedDirs", completed}, {"removedPaths", removed}};
    // Without a scan the member is left out altogether, as a "scanId" that is not a string is
    // refused.
    if (scan) {
        body["scanId"] = *scan;
    }
    // Goes through text rather than passing the JSON on, because parse() takes the raw body.
    return IndexBatch::parse(body.dump());
}

TEST(IndexStore, RemovedPathTakesItsTreeButNotSiblingsThatShareItsPrefix) {
    using Tree = std::vector<std::pair<std::string, Json>>; // path, parentPath
    struct Case {
        char separator;
        Tree tree;
        std::string removed;
        std::vector<std::string> left;
    };
    // In the first tree the backslash is an ordinary character, so "/r/a\b" is a sibling of "/r/a"
    // and stays; in the second it separates folders. The third removes a drive root that already
    // ends in its separator: adding another one to find its children would match nothing, and
    // "D:\a" would be left over.
    const Case cases[] = {
        {'/',
         {{"/r", nullptr}, {"/r/a", "/r"}, {"/r/a/x", "/r/a"}, {"/r/ab", "/r"}, {"/r/a\\b", "/r"}},
         "/r/a",
         {"/r", "/r/a\\b", "/r/ab"}},
        {'\\',
         {{"D:\\r", nullptr}, {"D:\\r\\a", "D:\\r"}, {"D:\\r\\a\\x", "D:\\r\\a"}, {"D:\\r\\ab", "D:\\r"}},
         "D:\\r\\a",
         {"D:\\r", "D:\\r\\ab"}},
        {'\\', {{"D:\\", nullptr}, {"D:\\a", "D:\\"}, {"D:\\a\\x", "D:\\a"}}, "D:\\", {}},
    };
    for (const Case& c : cases) {
        // A fresh database for each case, as all cases use the same device.
        Database database{std::filesystem::path()};
        IndexStore store(database);
        std::vector<Json> entries;
        for (const auto& [path, parent] : c.tree) {
            entries.push_back(entry(path, parent, true));
        }
        store.apply(device, c.separator, batch(entries), 1);
        store.apply(device, c.separator, batch({}, std::nullopt, {}, {c.removed}), 2);
        // "/r/a\b" comes before "/r/ab" because the backslash has a lower character code than "b".
        EXPECT_EQ(paths(store), c.left) << c.removed;
        // When the root itself was removed, the device has no roots left.
        EXPECT_EQ(store.roots(device).size(), c.left.empty() ? 0u : 1u);
    }
}

TEST(IndexStore, CompletedFolderLosesWhatTheScanDidNotListAcrossBatches) {
    Database database{std::filesystem::path()};
    IndexStore store(database);
    store.apply(device, '/',
                batch({entry("/r", nullptr, true), entry("/r/a", "/r"), entry("/r/b", "/r"),
                       entry("/r/sub", "/r", true), entry("/r/sub/c", "/r/sub"), entry("/r/keep", "/r", true),
                       entry("/r/keep/d", "/r/keep")},
                      scanId(100), {"/r", "/r/sub", "/r/keep"}),
                0);
    ASSERT_EQ(store.count(device), 7u);

    // A later scan lists /r in two batches and finishes /r and /r/sub, but not /r/keep.
    store.apply(device, '/', batch({entry("/r", nullptr, true), entry("/r/a", "/r")}, scanId(200)), 0);
    // The end of /r has to take the first batch into account: /r/a was listed there by the same
    // scan and stays, while /r/b was last seen at 100 and goes. /r/sub is complete without
    // /r/sub/c, so that goes too. /r/keep/d is just as old but stays, because its folder is not
    // reported complete.
    store.apply(
        device, '/',
        batch({entry("/r/sub", "/r", true), entry("/r/keep", "/r", true)}, scanId(200), {"/r", "/r/sub"}), 0);
    EXPECT_EQ(paths(store), (std::vector<std::string>{"/r", "/r/a", "/r/keep", "/r/keep/d", "/r/sub"}));
}

TEST(IndexStore, EntriesOfALaterScanSurviveAnEarlierScansCompletion) {
    Database database{std::filesystem::path()};
    IndexStore store(database);
    store.apply(device, '/', batch({entry("/r", nullptr, true), entry("/r/old", "/r")}, scanId(50)), 0);
    // A full scan starts at 100 and lists /r before /r/new exists; a change report that starts at
    // 200 adds /r/new; then the full scan reports /r complete.
    store.apply(device, '/', batch({entry("/r", nullptr, true)}, scanId(100)), 0);
    // This batch arrives before the older scan has finished, and it completes no folder itself.
    store.apply(device, '/', batch({entry("/r/new", "/r")}, scanId(200), {}), 0);
    // The completion counts with the start of its own scan, 100: /r/old was seen at 50 and goes,
    // /r/new was seen at 200 and stays.
    store.apply(device, '/', batch({}, scanId(100), {"/r"}), 0);
    EXPECT_EQ(paths(store), (std::vector<std::string>{"/r", "/r/new"}));

    // Without a time in the identifier, the scan starts when the server first hears of it.
    store.apply(device, '/', batch({entry("/r", nullptr, true)}, "scan-without-time", {"/r"}), 300);
    // The identifier holds no time, so the last argument, 300, is the start. /r/new from 200 is
    // now older than the scan and goes.
    EXPECT_EQ(paths(store), (std::vector<std::string>{"/r"}));
}

TEST(IndexStore, AnEntrySentAgainReplacesTheStoredOneAndCountsOnce) {
    Database database{std::filesystem::path()};
    IndexStore store(database);
    store.apply(device, '/', batch({entry("/r", nullptr, true), entry("/r/a.txt", "/r")}, scanId(100)), 0);
    // The path stays the same, which is what makes this a replacement; name and size change, and
    // one member is unknown to the server.
    Json changed = entry("/r/a.txt", "/r");
    changed["name"] = "Renamed.TXT";
    changed["sizeBytes"] = 99;
    changed["extra"] = "kept";
    store.apply(device, '/', batch({changed, entry("/r/b.txt", "/r")}, scanId(200)), 0);
    // Two entries were there, one is replaced and one is new, which makes 3 and not 4.
    EXPECT_EQ(store.count(device), 3);
    EXPECT_EQ(*store.entry(device, "/r/a.txt"), changed);
    // The path still says "a.txt", so "renamed" can match only the new name, and does so whatever
    // its case.
    EXPECT_EQ(store.search(device, "renamed", 10).entries.size(), 1u)
        << "the name's search key follows the entry";

    // An entry that a later scan wrote is not taken by an earlier scan's completion, even when the
    // earlier scan sends it again afterwards.
    store.apply(device, '/', batch({entry("/r/b.txt", "/r")}, scanId(150), {"/r"}), 0);
    // The scan from 150 sent /r/b.txt again, but the entry keeps its later time of 200. Had it
    // been set back to 150, the age of an entry would depend on the order in which batches arrive.
    // /r stays as well, since completing a folder concerns what lies in it.
    EXPECT_EQ(paths(store), (std::vector<std::string>{"/r", "/r/a.txt", "/r/b.txt"}));
    EXPECT_EQ(store.count(device), 3);
}

TEST(IndexStore, EntriesOfABatchMayBeNewKnownOrMovedInAnyOrder) {
    Database database{std::filesystem::path()};
    IndexStore store(database);
    store.apply(device, '/',
                batch({entry("/r", nullptr, true), entry("/s", nullptr, true), entry("/r/a", "/r"),
                       entry("/r/b", "/r"), entry("/r/c", "/r")},
                      scanId(100)),
                0);
    Json a = entry("/r/a", "/r");
    a["sizeBytes"] = 1;
    Json c = entry("/r/c", "/r");
    c["name"] = "C";
    const Json b = entry("/r/b", "/s");
    const Json n2 = entry("/r/n2", "/s");
    // Known, new, moved, new, the same path again in another folder, known.
    EXPECT_EQ(store.apply(device, '/',
                          batch({a, entry("/r/n1", "/r"), b, entry("/r/n2", "/r"), n2, c}, scanId(200)), 0),
              7);
    const auto names = [&](const std::string& parent) {
        std::vector<std::string> list;
        for (const Json& child : store.children(device, parent)) {
            list.push_back(child.at("path").get<std::string>());
        }
        return list;
    };
    EXPECT_EQ(names("/r"), (std::vector<std::string>{"/r/a", "/r/c", "/r/n1"}));
    EXPECT_EQ(names("/s"), (std::vector<std::string>{"/r/b", "/r/n2"}));
    EXPECT_EQ(*store.entry(device, "/r/a"), a);
    EXPECT_EQ(*store.entry(device, "/r/b"), b);
    EXPECT_EQ(*store.entry(device, "/r/c"), c);
    EXPECT_EQ(*store.entry(device, "/r/n2"), n2);
    EXPECT_EQ(store.search(device, "c", 10).entries.size(), 1u) << "the search key follows a known entry";
    EXPECT_EQ(store.count(device), 7);
}

// A completed folder is checked child by child unless it holds just the children that the batch
// gave it; what counts is where the last copy of an entry put it and what is still there once an
// earlier completed folder's stale trees are gone.
TEST(IndexStore, CompletedFolderCountsOnlyTheChildrenTheBatchLeftInIt) {
    struct Case {
        const char* what;
        std::vector<Json> before;
        std::vector<Json> entries;
        std::vector<std::string> completed;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"an entry sent twice ends in the folder of its second copy",
         {entry("/r", nullptr, true), entry("/s", nullptr, true), entry("/r/z", "/r")},
         {entry("/r/a", "/r"), entry("/r/a", "/s")},
         {"/r"},
         {"/r", "/r/a", "/s"}},
        {"a stale tree took an entry that the batch gave another folder",
         {entry("/r", nullptr, true), entry("/r/old", "/r", true), entry("/q", nullptr, true),
          entry("/q/stale", "/q")},
         {entry("/r", nullptr, true), entry("/r/old/p", "/q"), entry("/q", nullptr, true)},
         {"/r", "/q"},
         {"/q", "/r"}},
        {"the batch wrote every child",
         {entry("/r", nullptr, true), entry("/r/a", "/r")},
         {entry("/r/a", "/r"), entry("/r/b", "/r")},
         {"/r"},
         {"/r", "/r/a", "/r/b"}},
    };
    for (const Case& c : cases) {
        Database database{std::filesystem::path()};
        IndexStore store(database);
        store.apply(device, '/', batch(c.before, scanId(100)), 0);
        store.apply(device, '/', batch(c.entries, scanId(200), c.completed), 0);
        EXPECT_EQ(paths(store), c.left) << c.what;
        EXPECT_EQ(store.count(device), static_cast<std::int64_t>(c.left.size())) << c.what;
    }
}

// An entry is stored as the text it came as: every character a file name may hold, numbers of
// every kind and members the server does not know come back as they were sent.
TEST(IndexStore, KeepsEntriesAsSentWhateverTheyHold) {
    Database database{std::filesystem::path()};
    IndexStore store(database);
    // Quotes, backslashes and control characters have to be escaped in JSON, and the bytes above
    // 0x7f form multi-byte UTF-8 characters; each must survive the way to text and back. This is
    // part of the path too, so the lookup below depends on it.
    const std::string awkward = "q\"uote b\\ack \x01\x1f\t\n del\x7f \xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80";
    Json odd = entry("/r/" + awkward, "/r");
    // This is 2^53 + 1; if it passed through a double, it would come back as 9007199254740992.
    odd["sizeBytes"] = 9007199254740993LL; // beyond a double's exact range
    odd["mimeType"] = "text/plain";
    odd["extra"] = Json{{"list", {1.5, -2, true, nullptr, "x"}}, {"empty", Json::object()}};
    Json big = entry("/r/big", "/r");
    // The largest unsigned 64-bit number, which does not fit a signed one.
    big["sizeBytes"] = 18446744073709551615ULL;
    store.apply(device, '/', batch({entry("/r", nullptr, true), odd, big}), 0);
    EXPECT_EQ(*store.entry(device, "/r/" + awkward), odd);
    EXPECT_EQ(*store.entry(device, "/r/big"), big);
    EXPECT_EQ(store.children(device, "/r").size(), 2u);
}

TEST(IndexStore, ScanStartReadsTheTimeOfWellFormedIdentifiers) {
    // The form is 20 digits, a hyphen and eight hex digits in either case. The leading zeros only
    // fill up the number.
    EXPECT_EQ(IndexStore::scanStart("00001714564800000000-0a1b2c3d"), 1714564800000000);
    EXPECT_EQ(IndexStore::scanStart("00001714564800000000-0A1B2C3D"), 1714564800000000);
    // Each of these breaks one rule: too few digits, the wrong separator, a letter among the
    // digits, "g" as a hex digit, a number too large for a signed 64-bit integer, and no text at
    // all.
    for (const char* bad :
         {"1714564800000000-0a1b2c3d", "00001714564800000000_0a1b2c3d", "0000171456480000000x-0a1b2c3d",
          "00001714564800000000-0a1b2c3g", "99999999999999999999-0a1b2c3d", ""}) {
        EXPECT_EQ(IndexStore::scanStart(bad), std::nullopt) << bad;
    }
}

TEST(IndexStore, ListsChildrenFoldersFirstAndRootsApart) {
    Database database{std::filesystem::path()};
    IndexStore store(database);
    store.apply(device, '/',
                batch({entry("/r", nullptr, true), entry("/r/b.txt", "/r"), entry("/r/A.txt", "/r"),
                       entry("/r/zeta", "/r", true), entry("/s", nullptr, true)}),
                0);
    std::vector<std::string> names;
    for (const Json& child : store.children(device, "/r")) {
        names.push_back(child.at("name").get<std::string>());
    }
    // "zeta" would be last by name, so its first place shows that folders go before files.
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "A.txt", "b.txt"}));
    EXPECT_EQ(store.roots(device).size(), 2u);
    const IndexStore::Found found = store.search(device, "TXT", 10);
    // "TXT" finds both names that end in ".txt", so the search ignores case. Two hits stay below
    // the limit of 10, and nothing is cut off.
    EXPECT_EQ(found.entries.size(), 2u);
    EXPECT_FALSE(found.truncated);
    // Two entries match but one is allowed.
    EXPECT_TRUE(store.search(device, "txt", 1).truncated) << "a search that stops at its limit says so";
    EXPECT_EQ(store.entry(device, "/r/A.txt")->at("parentPath"), "/r");

    // An entry that moves to another parent leaves its old one.
    store.apply(device, '/', batch({entry("/r/A.txt", "/s")}), 0);
    // The path still starts with /r, yet the entry is now listed under /s: the parent comes from
    // "parentPath" and not from the path. /r goes from three children to two.
    EXPECT_EQ(store.children(device, "/r").size(), 2u);
    EXPECT_EQ(store.children(device, "/s").size(), 1u);
}

TEST(IndexStore, KeepsOnlyWhatLiesInTheSharedRoots) {
    Database database{std::filesystem::path()};
    IndexStore store(database);
    // "/" was shared by accident, next to /home/me/Docs; /old was shared before; /stray holds a
    // late batch of a folder that is no longer shared.
    store.apply(device, '/',
                batch({entry("/", nullptr, true), entry("/etc", "/", true), entry("/etc/passwd", "/etc"),
                       entry("/home/me/Docs", nullptr, true), entry("/home/me/Docs/a.txt", "/home/me/Docs"),
                       entry("/old", nullptr, true), entry("/old/b.txt", "/old"),
                       entry("/stray", nullptr, true), entry("/stray/c.txt", "/stray")}),
                1);
    ASSERT_EQ(store.count(device), 9);

    // A map, so that the comparison does not depend on the order in which the dropped roots are
    // reported.
    std::map<std::string, std::int64_t> dropped;
    // The first list holds what is shared now, the second adds roots to report on. /old and /stray
    // are in neither and are still found, as roots in the index itself.
    for (const auto& [root, entries] :
         store.keepOnly(device, '/', {"/home/me/Docs"}, {"/", "/home/me/Docs", "/media/usb"})) {
        dropped[root] = entries;
    }
    // /media/usb went before it was indexed; / keeps the shared folder inside it.
    EXPECT_EQ(dropped,
              (std::map<std::string, std::int64_t>{{"/", 3}, {"/media/usb", 0}, {"/old", 2}, {"/stray", 2}}));
    // 3 + 0 + 2 + 2 = 7 of the 9 entries are dropped, which leaves these two.
    EXPECT_EQ(paths(store), (std::vector<std::string>{"/home/me/Docs", "/home/me/Docs/a.txt"}));
    EXPECT_EQ(store.count(device), 2);
    // A dropped entry must not turn up in a search either.
    EXPECT_TRUE(store.search(device, "passwd", 10).entries.empty());
    // A second run has nothing left to drop, and the root that stays is not reported.
    EXPECT_TRUE(store.keepOnly(device, '/', {"/home/me/Docs"}, {"/home/me/Docs"}).empty());
}

// What is stored of an entry is its compact JSON text, the same whatever spacing, escapes and forms
// of numbers it came with; its path, parent path and name are read unescaped.
TEST(IndexBatch, KeepsEachEntryAsCompactTextWithItsMembersUnescaped) {
    struct Case {
        std::string sent;
        std::string kept;
        std::string path;
        std::optional<std::string> parent;
        std::string name;
    };
    std::string deep = "1";
    std::string deepKept = "1";
    for (int i = 0; i < 20; ++i) {
        deep = "[ " + deep + (i % 3 ? "" : " , {\"k\" : [ ]}") + " ]";
        deepKept = "[" + deepKept + (i % 3 ? "" : ",{\"k\":[]}") + "]";
    }
    std::vector<Case> cases = {
        {R"({ "path" : "/r/a\/b\u00e9\u2028\ud83d\ude00", "parentPath":"/r",)"
         "\n"
         R"( "name":"a\"q\\b\n\t\r\b\f\u0001\u001F\u007f/", "isFolder" : false, "sizeBytes" : 12 ,)"
         R"( "mimeType":null })",
         "{\"path\":\"/r/a/b\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\",\"parentPath\":\"/r\",\"name\":"
         R"("a\"q\\b\n\t\r\b\f\u0001\u001f)"
         "\x7f/\",\"isFolder\":false,\"sizeBytes\":12,\"mimeType\":null}",
         "/r/a/b\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "/r", "a\"q\\b\n\t\r\b\f\x01\x1f\x7f/"},
        {R"({"path":"/r/n","parentPath":"/r","name":"n","isFolder":false,"sizeBytes":1.50,"extra":[1e2,-0,)"
         R"(0.1,-12,0,18446744073709551615,9223372036854775808,-9223372036854775808,9223372036854775807,)"
         R"(1.7976931348623157e308,5e-324,2.5E-3,-1.0,100]})",
         R"({"path":"/r/n","parentPath":"/r","name":"n","isFolder":false,"sizeBytes":1.5,"extra":[100.0,0,)"
         R"(0.1,-12,0,18446744073709551615,9223372036854775808,-9223372036854775808,9223372036854775807,)"
         R"(1.7976931348623157e+308,5e-324,0.0025,-1.0,100]})",
         "/r/n", "/r", "n"},
        {R"({"path":"/r/o","parentPath":"/r","name":"o","isFolder":true,"sizeBytes":0,)"
         R"("a":{"b":[{},[],[[1]],{"c":null}]},"t":true,"f":false,"s":""})",
         R"({"path":"/r/o","parentPath":"/r","name":"o","isFolder":true,"sizeBytes":0,)"
         R"("a":{"b":[{},[],[[1]],{"c":null}]},"t":true,"f":false,"s":""})",
         "/r/o", "/r", "o"},
        {R"({"path":"/r/x","path":"/r/y","parentPath":null,"name":"x","isFolder":false,"sizeBytes":-3,)"
         R"("deep":)" +
             deep + "}",
         R"({"path":"/r/x","path":"/r/y","parentPath":null,"name":"x","isFolder":false,"sizeBytes":-3,)"
         R"("deep":)" +
             deepKept + "}",
         "/r/x", std::nullopt, "x"},
    };
    // Numbers whose compact form is longer than they came, more than the batch reckons with.
    std::string many = "1e9";
    std::string manyKept = "1000000000.0";
    for (int i = 0; i < 2000; ++i) {
        many += ",1e9";
        manyKept += ",1000000000.0";
    }
    cases.push_back(
        {R"({"path":"/r/m","parentPath":"/r","name":"m","isFolder":false,"sizeBytes":1,"extra":[)" + many +
             "]}",
         R"({"path":"/r/m","parentPath":"/r","name":"m","isFolder":false,"sizeBytes":1,"extra":[)" +
             manyKept + "]}",
         "/r/m", "/r", "m"});
    for (const Case& c : cases) {
        IndexBatch parsed = IndexBatch::parse("{\"entries\": [" + c.sent + ", " + c.sent + "]}");
        const IndexBatch batch = std::move(parsed); // the texts that the entries view go with it
        ASSERT_EQ(batch.entries.size(), 2u);
        for (const IndexEntry& entry : batch.entries) {
            EXPECT_EQ(entry.text, c.kept) << c.sent.substr(0, 200);
            EXPECT_EQ(entry.path, c.path);
            EXPECT_EQ(entry.parentPath, c.parent);
            EXPECT_EQ(entry.name, c.name);
        }
    }
}

TEST(IndexBatch, RefusesBadMembersNamingThem) {
    const Json good = entry("/r", nullptr, true);
    // Changes one member of a valid entry, so that each body has a single error and the message
    // can be told apart.
    const auto with = [&](const char* key, const Json& value) {
        Json changed = good;
        changed[key] = value;
        return Json{{"entries", {changed}}};
    };
    Json withoutParent = good;
    // A missing "parentPath" is an error, while null is a valid value that marks a root.
    withoutParent.erase("parentPath");
    // The messages give the position too: in {good, 7} the first entry is valid, so the error
    // names entries[1].
    const std::pair<Json, std::string> cases[] = {
        {Json::array(), "Invalid request: the index batch must be a JSON object"},
        {Json::object(), "Invalid request: \"entries\" must be an array"},
        {with("path", 5), "Invalid request: \"entries[0].path\" must be a non-empty string"},
        {with("path", ""), "Invalid request: \"entries[0].path\" must be a non-empty string"},
        {Json{{"entries", {withoutParent}}},
         "Invalid request: \"entries[0].parentPath\" must be a string or null"},
        {with("isFolder", "yes"), "Invalid request: \"entries[0].isFolder\" must be true or false"},
        {with("sizeBytes", "12"), "Invalid request: \"entries[0].sizeBytes\" must be a number"},
        {with("mimeType", 3), "Invalid request: \"entries[0].mimeType\" must be a string or null"},
        {Json{{"entries", {good, 7}}}, "Invalid request: \"entries[1]\" must be an object"},
        {Json{{"entries", Json::array()}, {"removedPaths", {"/a", 1}}},
         "Invalid request: \"removedPaths\" must be an array of strings"},
        {Json{{"entries", Json::array()}, {"scanId", 12}}, "Invalid request: \"scanId\" must be a string"},
    };
    for (const auto& [body, message] : cases) {
        try {
            IndexBatch::parse(body.dump());
            // Reached only when parse() did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "accepted " << body.dump();
        } catch (const HttpError& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(std::string(error.what()), message) << body.dump();
        }
    }
}

TEST(IndexBatch, RefusesTextThatIsNoJsonObject) {
    // Raw text this time, since most of these bodies could not come out of dump(). The last is
    // valid JSON but a string, so it gets past the syntax check and is refused for its type; text
    // after the object and a byte that is not UTF-8 count as syntax errors.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Invalid request: the body must be a JSON object"},
        {"{\"entries\": [", "Invalid request: the body is not valid JSON"},
        {"{\"entries\": []} trailing", "Invalid request: the body is not valid JSON"},
        {"{\"entries\": [], \"scanId\": \"\xff\"}", "Invalid request: the body is not valid JSON"},
        {"\"entries\"", "Invalid request: the index batch must be a JSON object"},
    };
    for (const auto& [body, message] : cases) {
        try {
            IndexBatch::parse(body);
            ADD_FAILURE() << "accepted " << body;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(std::string(error.what()), message) << body;
        }
    }
}

} // namespace
