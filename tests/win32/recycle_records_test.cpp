/*
 * Checks the reading of the recycle bin's record files, which keep a deleted item's original path
 * and deletion time. Small builders put together records byte by byte, so the parser can be tested
 * with whole, cut and damaged input without a real bin. The fixture then writes such records into
 * a temporary folder to check that records are paired with their data and that the bin's user
 * folders are found.
 */
#include "win32/recycle_records.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

using namespace quillbox::win32;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::byte>;

// Writes the lowest byte first whatever the machine's own byte order: 10 in 4 bytes becomes 0A 00
// 00 00.
void appendLittleEndian(Bytes& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
    }
}

void appendUnits(Bytes& bytes, std::u16string_view text) {
    for (const char16_t c : text) {
        appendLittleEndian(bytes, c, 2);
    }
}

// Makes the 24 bytes that both versions begin with: version, item size and deletion time, 8 bytes
// each. What follows depends on the version.
Bytes header(std::int64_t version, std::int64_t ticks) {
    Bytes bytes;
    appendLittleEndian(bytes, static_cast<std::uint64_t>(version), 8);
    appendLittleEndian(bytes, 1234, 8); // the item's size, which is not read
    appendLittleEndian(bytes, static_cast<std::uint64_t>(ticks), 8);
    return bytes;
}

// A version 2 record: the unit count (ending zero included), then the path and its zero.
Bytes version2(std::u16string_view path, std::int64_t ticks) {
    Bytes bytes = header(2, ticks);
    // The terminating zero is counted, so "C:\a" with its 4 units is stored with a count of 5.
    appendLittleEndian(bytes, path.size() + 1, 4);
    appendUnits(bytes, path);
    appendLittleEndian(bytes, 0, 2);
    return bytes;
}

// Takes the bytes by value, so the caller's record stays whole. A count above the size would pad
// with zeros instead of cutting.
Bytes first(Bytes bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

TEST(ParseRecycleRecord, PathLimitsAndUnusableRecords) {
    const std::u16string long300(300, u'x');

    Bytes v1 = header(1, 0);
    appendUnits(v1, u"C:\\a b\\é.txt");
    // 24 bytes of header and 260 units of 2 bytes each make 544 bytes; resize fills the rest with
    // zeros.
    v1.resize(24 + 520); // the zero-padded field of 260 units

    Bytes v1NoZero = header(1, 0);
    appendUnits(v1NoZero, long300); // 300 units, no zero: the field ends after 260

    Bytes v2Short = header(2, 0);
    appendLittleEndian(v2Short, 10, 4);
    appendUnits(v2Short, u"abcd"); // the count says 10, the file ends after 4 units

    Bytes v2Count = header(2, 0);
    appendLittleEndian(v2Count, 3, 4);
    appendUnits(v2Count, u"abcdef"); // no zero: the count ends it

    Bytes v2HalfUnit = header(2, 0);
    appendLittleEndian(v2HalfUnit, 10, 4);
    appendUnits(v2HalfUnit, u"ab");
    v2HalfUnit.push_back(std::byte{'c'}); // a unit whose second byte is missing

    Bytes v2Negative = header(2, 0);
    appendLittleEndian(v2Negative, 0xFFFFFFFF, 4); // -1
    appendUnits(v2Negative, u"abc");

    Bytes v2Empty = header(2, 0);
    appendLittleEndian(v2Empty, 5, 4);
    // The count promises 5 units but the first is the terminating zero, so the path is empty and
    // the record is unusable.
    appendLittleEndian(v2Empty, 0, 2);

    Bytes version3 = version2(u"C:\\a", 0);
    // The version is stored lowest byte first, so changing byte 0 turns 2 into 3 and leaves the
    // rest of the record valid.
    version3[0] = std::byte{3};
    Bytes version0 = version2(u"C:\\a", 0);
    version0[0] = std::byte{0};
    Bytes bigVersion = version2(u"C:\\a", 0);
    bigVersion[7] = std::byte{1}; // 2 + 2^56

    // The cuts at 27 and 28 bytes lie around the end of the fixed part of version 2, 24 bytes of
    // header and 4 of count. At 27 the count is incomplete; at 28 it is whole but no path follows.
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<std::u16string> path; // nothing: unusable
    } cases[] = {
        {"version 1", v1, u"C:\\a b\\é.txt"},
        {"version 2", version2(u"D:\\x\\y", 0), u"D:\\x\\y"},
        {"version 1 stops at 260 units", v1NoZero, long300.substr(0, 260)},
        {"version 2 ends with the file", v2Short, u"abcd"},
        {"version 2 ends at the count", v2Count, u"abc"},
        {"a half unit is not read", v2HalfUnit, u"ab"},
        {"a negative count reads nothing", v2Negative, std::nullopt},
        {"an empty path", v2Empty, std::nullopt},
        {"version 3", version3, std::nullopt},
        {"version 0", version0, std::nullopt},
        {"a version beyond 8 bits", bigVersion, std::nullopt},
        {"27 bytes", first(version2(u"C:\\a", 0), 27), std::nullopt},
        {"28 bytes of version 2", first(version2(u"C:\\a", 0), 28), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<RecycleRecord> record = parseRecycleRecord(c.bytes);
        // Stops at a mismatch, so below this line a record present means that a path is expected
        // too.
        ASSERT_EQ(record.has_value(), c.path.has_value()) << c.name;
        if (record) {
            EXPECT_TRUE(record->originalPath == *c.path) << c.name;
        }
    }
}

TEST(ParseRecycleRecord, DeletionTimeIsCountedFrom1601AndTruncatedTowardZero) {
    // 1601 lies 11644473600 seconds before 1970. A tick is 100 nanoseconds, so 10 ticks make a
    // microsecond: 15 ticks give 1 and -15 give -1, not -2. The extra 1234567 ticks in the table
    // give 123456 microseconds.
    constexpr std::int64_t epoch1601Us = -11644473600LL * 1000000;
    const struct {
        std::int64_t ticks;
        std::int64_t expectedUs;
    } cases[] = {
        {0, epoch1601Us},
        {116444736000000000LL, 0}, // 1970-01-01
        {133485408000000000LL + 1234567, 1704067200LL * 1000000 + 123456},
        {15, epoch1601Us + 1},
        {-15, epoch1601Us - 1},
    };
    for (const auto& c : cases) {
        const std::optional<RecycleRecord> record = parseRecycleRecord(version2(u"C:\\a", c.ticks));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->deletedAtUs, c.expectedUs) << c.ticks;
    }
}

TEST(ParseRecycleRecord, RandomBytesNeverReadPastTheirEnd) {
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(random() % 80);
        for (std::byte& b : bytes) {
            // At least a quarter of the bytes are zero, which makes paths that end early more
            // likely.
            b = static_cast<std::byte>(random() % 4 == 0 ? 0 : random() & 0xFF);
        }
        if (bytes.size() >= 8) {
            // Sets a valid version, 1 or 2, because purely random bytes would nearly all be
            // refused before the path is read.
            bytes[0] = std::byte{static_cast<unsigned char>(1 + random() % 2)};
            std::fill(bytes.begin() + 1, bytes.begin() + 8, std::byte{0});
        }
        const auto record = parseRecycleRecord(bytes);
        if (record) {
            // A path cannot have more units than the bytes after the 24-byte header can hold.
            EXPECT_LE(record->originalPath.size() * 2 + 24, bytes.size());
        }
    }
}

TEST(RecycledDataName, BelongsToRecordNamesOnly) {
    EXPECT_EQ(recycledDataName(u"$IAB12CD.txt"), u"$RAB12CD.txt");
    // Only the prefix matters: the rest is carried over as it is and may be empty.
    EXPECT_EQ(recycledDataName(u"$I"), u"$R");
    EXPECT_EQ(recycledDataName(u"$RAB12CD.txt"), std::nullopt);
    EXPECT_EQ(recycledDataName(u"IAB12CD"), std::nullopt);
    // The comparison is case-sensitive, so a small i does not make a record name.
    EXPECT_EQ(recycledDataName(u"$iAB"), std::nullopt);
}

class RecycleFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // A random number in the name keeps runs at the same time out of each other's folder.
        root = fs::temp_directory_path() / ("quillbox-recycle-" + std::to_string(std::random_device()()));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& path, const Bytes& bytes) {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Returns the record names sorted, since the order of a folder's entries is not fixed, and
    // checks on the way that each record and its data lie in the same folder.
    static std::vector<std::string> names(const std::vector<RecycledEntry>& entries) {
        std::vector<std::string> list;
        for (const auto& entry : entries) {
            list.push_back(entry.recordPath.filename().string());
            EXPECT_EQ(entry.dataPath.parent_path(), entry.recordPath.parent_path());
        }
        std::sort(list.begin(), list.end());
        return list;
    }

    fs::path root;
};

TEST_F(RecycleFolder, ReadsTheRecordsWhoseItemIsStillThere) {
    write(root / "$IAAA.txt", version2(u"C:\\Users\\me\\a.txt", 116444736000000000LL));
    write(root / "$RAAA.txt", {std::byte{'a'}});
    write(root / "$IBBB", version2(u"C:\\Users\\me\\folder", 0));
    fs::create_directories(root / "$RBBB" / "inside"); // a deleted folder is an item too
    write(root / "$ICCC", version2(u"C:\\gone", 0));   // its item was emptied from the bin
    write(root / "$IDDD", Bytes(20));                  // unusable
    // The data is there, so the unusable record alone keeps this pair out of the result.
    write(root / "$RDDD", {});
    fs::create_directories(root / "$IEEE"); // a folder is no record
    fs::create_directories(root / "$REEE");
    write(root / "desktop.ini", {});

    const std::vector<RecycledEntry> entries = readRecycleFolder(root);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"$IAAA.txt", "$IBBB"}));
    for (const auto& entry : entries) {
        // Looked up by name because the order may vary. The ticks written for this record stand
        // for 1970-01-01, hence the deletion time 0.
        if (entry.recordPath.filename() == "$IAAA.txt") {
            EXPECT_EQ(entry.dataPath, root / "$RAAA.txt");
            EXPECT_TRUE(entry.record.originalPath == u"C:\\Users\\me\\a.txt");
            EXPECT_EQ(entry.record.deletedAtUs, 0);
        }
    }
    // A missing folder and a path that is a file both give an empty list, so the caller needs no
    // check beforehand.
    EXPECT_TRUE(readRecycleFolder(root / "missing").empty());
    EXPECT_TRUE(readRecycleFolder(root / "desktop.ini").empty());
}

TEST_F(RecycleFolder, BinFoldersAreTheUsersFoldersOfTheDrive) {
    // A drive without a bin is a normal case and gives an empty list.
    EXPECT_TRUE(recycleBinFolders(root).empty());
    const fs::path bin = root / "$Recycle.Bin";
    fs::create_directories(bin / "S-1-5-21-1001");
    // The folder inside must not be listed: only direct subfolders of the bin count, and the file
    // desktop.ini is left out as well.
    fs::create_directories(bin / "S-1-5-21-1002" / "$RX");
    write(bin / "desktop.ini", {});
    std::vector<fs::path> folders = recycleBinFolders(root);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<fs::path>{bin / "S-1-5-21-1001", bin / "S-1-5-21-1002"}));
}

} // namespace
