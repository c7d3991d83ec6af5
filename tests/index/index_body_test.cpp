/*
 * Compares the index request body that IndexBody assembles as text with the one the JSON library
 * writes for the same data, byte for byte. Each entry takes two routes: through add() into an
 * IndexBody, and through reference() into a JSON value that is then dumped. Names that strain
 * escaping and UTF-8 conversion are used for files, folders and completed folders alike. A single
 * IndexBody is filled and finished for several batches in a row, so anything left over from one
 * request would show up in the next.
 */
#include "index/index_body.h"

#include "core/json.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace quillbox;

namespace {

// Names that JSON must escape or that UTF-8 spells in several bytes, and the ones a QString may
// hold but UTF-8 cannot (lone surrogates).
std::vector<QString> awkwardNames() {
    std::vector<QString> names = {
        QStringLiteral("plain.txt"),
        QStringLiteral("say \"hi\".txt"),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("slash/in name"),
        QString::fromUtf8("caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87.jpg"),
        QString::fromUtf8("smile \xf0\x9f\x98\x80.png"),
        QString::fromUtf8("last \xf4\x8f\xbf\xbf"),
        QString::fromUtf8("\xef\xbb\xbf"
                          "bom first.txt"),
        QString::fromUtf8("\xef\xbf\xbe"
                          "not a character"),
        QStringLiteral("delete\x7f"
                       "char"),
        QStringLiteral(""),
        QStringLiteral("."),
    };
    QString controls = QStringLiteral("controls ");
    for (char16_t c = 0; c < 0x20; ++c) {
        controls.append(QChar(c));
    }
    names.push_back(controls);
    const char16_t loneHigh[] = {u'a', 0xd83d, u'b'};
    const char16_t loneLow[] = {0xde00, u'x'};
    const char16_t highAtEnd[] = {u'e', u'n', u'd', 0xd83d};
    const char16_t reversed[] = {0xde00, 0xd83d};
    // Only the first unit is alone here; the other two form the valid pair U+1F600, which must
    // survive the repair of the first.
    const char16_t highThenPair[] = {0xd83d, 0xd83d, 0xde00};
    for (const auto& units : {QStringView(loneHigh), QStringView(loneLow), QStringView(highAtEnd),
                              QStringView(reversed), QStringView(highThenPair)}) {
        // toString copies the units, so the names do not depend on the local arrays.
        names.push_back(units.toString());
    }
    return names;
}

struct Entry {
    QString folder;
    QString name;
    bool root = false; // no parent
    bool isFolder = false;
    std::int64_t size = 0;
    std::optional<std::string> mime;
    std::optional<std::int64_t> modifiedUs;
};

// The entry as a JSON value, as the index request's value-based form makes it.
Json reference(const Entry& e) {
    Json entry = Json::object();
    entry["path"] = toUtf8(e.folder + QLatin1Char('/') + e.name);
    entry["parentPath"] = e.root ? Json(nullptr) : Json(toUtf8(e.folder));
    entry["name"] = toUtf8(e.name);
    entry["isFolder"] = e.isFolder;
    entry["sizeBytes"] = e.size;
    entry["mimeType"] = e.mime ? Json(*e.mime) : Json(nullptr);
    if (e.modifiedUs) {
        entry["modifiedAt"] = isoUtc(*e.modifiedUs);
    }
    return entry;
}

// mimeType points into e, and head and parent are strings of the caller, so all of them outlast
// the call to body.add.
void add(IndexBody& body, const Entry& e, std::string& head, std::string& parent) {
    // The folder part is handed over already escaped, the name as it is. The slash between them
    // means that no surrogate pair can be split across the two.
    head = jsonText(e.folder + QLatin1Char('/'));
    parent = jsonText(e.folder);
    IndexEntryText text;
    text.pathHead = head;
    text.pathTail = e.name;
    if (!e.root) {
        text.parent = parent;
    }
    text.name = e.name;
    text.isFolder = e.isFolder;
    text.sizeBytes = e.size;
    text.mimeType = &e.mime;
    text.modifiedUs = e.modifiedUs;
    body.add(text);
}

std::string referenceBody(const std::vector<Entry>& entries, const QString& scanId, const QStringList& dirs) {
    Json body = Json::object();
    body["entries"] = Json::array();
    for (const Entry& e : entries) {
        body["entries"].push_back(reference(e));
    }
    body["scanId"] = toUtf8(scanId);
    // The key appears only when there are folders to report, whereas "entries" is present even
    // when it is empty.
    if (!dirs.isEmpty()) {
        Json array = Json::array();
        for (const QString& dir : dirs) {
            array.push_back(toUtf8(dir));
        }
        body["completedDirs"] = array;
    }
    return body.dump();
}

} // namespace

// jsonText returns the escaped text without its quotes, so they are added here. The expected side
// converts with toUtf8 first, which means lone surrogates must come out as that conversion renders
// them.
TEST(IndexBody, JsonTextIsWhatTheJsonLibraryWritesForEveryAwkwardName) {
    for (const QString& name : awkwardNames()) {
        EXPECT_EQ('"' + jsonText(name) + '"', Json(toUtf8(name)).dump()) << Json(toUtf8(name)).dump();
    }
}

// Every kind of entry, with awkward names in every text field, in batches written one after the
// other into the same body: byte for byte the value-based request body.
TEST(IndexBody, BodiesAreByteForByteTheValueBasedOnes) {
    const std::vector<QString> names = awkwardNames();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The folder takes the next name in the list, wrapping round at the end, so each name is
        // tried both as a folder and as a file.
        const QString folder = QStringLiteral("/home/user/") + names[(i + 1) % names.size()];
        entries.push_back(
            {folder, names[i], false, false, 1234567890123, std::string("image/jpeg"), 1614834367123456});
        // A time of -1 is one microsecond before 1970 and must not be taken for a missing time;
        // the entry after this one has none at all.
        entries.push_back({folder, names[i], false, true, 0, std::nullopt, -1});
        entries.push_back({folder, names[i], true, false, 0, std::nullopt, std::nullopt});
    }
    entries.push_back({QStringLiteral("/r"), QStringLiteral("x"), false, false, -5, std::string("a\"b\\c"),
                       253402300800000000}); // year 10000
    // Zero is a real time too, to be written as the epoch.
    entries.push_back({QStringLiteral("/r"), QStringLiteral("y"), false, false, 0, std::nullopt, 0});

    IndexBody body;
    struct Batch {
        std::size_t from, to;
        QStringList dirs;
    };
    // The 18 names give 18 * 3 + 2 = 56 entries. The batches are 28 entries without folders, 28
    // with three folders, a folder with no entries, and a single entry.
    const Batch batches[] = {
        {0, entries.size() / 2, {}},
        {entries.size() / 2, entries.size(), {names[1], names[2], names.back()}},
        {0, 0, {QStringLiteral("/only/folders")}},
        {0, 1, {}},
    };
    std::string head, parent;
    for (const Batch& batch : batches) {
        const std::vector<Entry> part(entries.begin() + static_cast<std::ptrdiff_t>(batch.from),
                                      entries.begin() + static_cast<std::ptrdiff_t>(batch.to));
        for (const Entry& e : part) {
            add(body, e, head, parent);
        }
        for (const QString& dir : batch.dirs) {
            body.addCompletedDir(dir);
        }
        EXPECT_EQ(body.entryCount(), static_cast<std::int64_t>(part.size()));
        EXPECT_EQ(body.completedDirCount(), batch.dirs.size());
        const QString scanId = QStringLiteral("00000000000000000001-0123abcd");
        EXPECT_EQ(body.finish(scanId).toStdString(), referenceBody(part, scanId, batch.dirs))
            << "entries " << batch.from << " to " << batch.to;
        // finish() also empties the body, which is why the counts above start from zero in each
        // round.
        EXPECT_TRUE(body.isEmpty());
    }
}
