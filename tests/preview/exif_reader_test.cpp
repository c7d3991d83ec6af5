/*
 * Builds small JPEG heads byte by byte and checks how they are taken apart, from the outside in:
 * first the EXIF block among the segments, then one directory inside that block, then the preview
 * and the orientation that callers want. Broken input is mostly a good block that has been cut or
 * patched in one place, so a failure points at one field. Blocks and previews come back as views
 * into the bytes passed in, so those bytes must outlive the answer.
 */
#include "preview/exif_reader.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>
#include <memory>

using namespace quillbox;
using namespace quillbox::test;

namespace {

const QByteArray soi("\xFF\xD8", 2);

// The big-endian length counts its own two bytes but not the FF and the marker. A 14-byte payload
// therefore gives 16, written 00 10, and a payload above 65533 bytes would not fit.
QByteArray segment(unsigned char marker, const QByteArray& payload) {
    QByteArray s("\xFF", 1);
    s.append(char(marker));
    const qsizetype length = payload.size() + 2;
    s.append(char(length >> 8)).append(char(length & 0xFF));
    return s + payload;
}

// A stand-in for an embedded preview: it only has to be recognisable.
const QByteArray previewBytes = QByteArray("\xFF\xD8preview-bytes\xFF\xD9", 17);

// The layout exifTiff writes with an orientation: IFD0 at 8 (two entries), its next-IFD link at
// 34, IFD1 at 38 with the preview offset's value at 60 and the length's at 72, the preview at 80.
constexpr int nextIfdLink = 34;
constexpr int previewOffsetValue = 60;
constexpr int previewLengthValue = 72;

// Overwrites four bytes in place, lowest first: 5000 is 0x1388 and becomes 88 13 00 00. The block
// must be little-endian and reach at least to at + 4.
void putLe32(QByteArray& bytes, int at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    }
}

QByteArray headWith(const QByteArray& tiff) {
    return soi + exifSegment(tiff) + segment(0xDA, "scan");
}

std::optional<QByteArray> tiffOf(const QByteArray& bytes) {
    const auto view = _tiff(bytes);
    return view ? std::optional<QByteArray>(view->toByteArray()) : std::nullopt;
}

TEST(ExifTiffBlock, FindsTheFirstExifSegmentOrNothing) {
    const QByteArray tiff = exifTiff({6, previewBytes});
    // The explicit lengths are needed because these literals hold NUL bytes; built from a plain C
    // string, the array would end at the first one.
    const QByteArray app0 = segment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const QByteArray shortExif = app1Segment(QByteArray("Exif\0\0II*\0\x08\0\0", 13)); // 7-byte block
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QByteArray> expected;
    };
    // In the cut case the start marker, segment marker, length and Exif header take 2 + 2 + 2 + 6
    // = 12 bytes, so 48 of the 60 kept bytes belong to the block. The cut-off header is written as
    // two literals because E is a hex digit and would otherwise join the \x40 escape.
    const Case cases[] = {
        {"right after the start marker", soi + exifSegment(tiff), tiff},
        {"after APP0", soi + app0 + exifSegment(tiff), tiff},
        {"after an XMP APP1", soi + xmpSegment() + exifSegment(tiff), tiff},
        {"two EXIF segments: the first", soi + exifSegment(tiff) + exifSegment(exifTiff({3, {}})), tiff},
        {"segment longer than the bytes: cut at the end", (soi + exifSegment(tiff)).left(60), tiff.left(48)},
        {"no start marker", exifSegment(tiff), std::nullopt},
        {"shorter than four bytes", QByteArray("\xFF\xD8\xFF", 3), std::nullopt},
        {"first segment not FF-prefixed", soi + QByteArray(1, '\0') + exifSegment(tiff), std::nullopt},
        {"scan before the EXIF segment", soi + segment(0xDA, "x") + exifSegment(tiff), std::nullopt},
        {"segment length below 2", soi + QByteArray("\xFF\xE0\x00\x01", 4) + exifSegment(tiff), std::nullopt},
        {"EXIF block under 8 bytes", soi + shortExif, std::nullopt},
        {"EXIF header cut off",
         soi + QByteArray("\xFF\xE1\x00\x40"
                          "Ex",
                          6),
         std::nullopt},
        {"only XMP", soi + xmpSegment(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tiffOf(c.bytes), c.expected) << c.name;
    }
}

// The tags 0x0112, 0x0201 and 0x010F appear in the map as 274, 513 and 271. A SHORT uses only the
// first two of its four value bytes, so the AA BB behind the 6 must not reach the result.
TEST(ExifIfd, ReadsEntriesInBothByteOrders) {
    // count 3: a SHORT, a LONG and an ASCII entry (whose value field is an offset), then the link.
    const QByteArray little =
        QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x03\x00"
                                                      "\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\xAA\xBB"
                                                      "\x01\x02\x04\x00\x01\x00\x00\x00\x78\x56\x34\x12"
                                                      "\x0F\x01\x02\x00\x05\x00\x00\x00\x40\x00\x00\x00"
                                                      "\x2C\x01\x00\x00",
                                                      42);
    const QByteArray big =
        QByteArray("MM\0*\0\0\0\x08", 8) + QByteArray("\x00\x03"
                                                      "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\xAA\xBB"
                                                      "\x02\x01\x00\x04\x00\x00\x00\x01\x12\x34\x56\x78"
                                                      "\x01\x0F\x00\x02\x00\x00\x00\x05\x00\x00\x00\x40"
                                                      "\x00\x00\x01\x2C",
                                                      42);
    const IfdMap expected{{274, 6}, {513, 0x12345678}, {271, 0x40}, {exifNextIfdKey, 300}};
    EXPECT_EQ(_ifd(little, 8, ByteOrder::littleEndian), expected);
    EXPECT_EQ(_ifd(big, 8, ByteOrder::bigEndian), expected);

    // Without room for the link there is no -1 entry; a truncated entry spoils the whole IFD.
    IfdMap withoutLink = expected;
    withoutLink.erase(exifNextIfdKey);
    // The block has 50 bytes: header 8, count 2, three entries of 12, link 4. One byte less leaves
    // only the link incomplete; five less leave 45, one short of the third entry's end at 46.
    EXPECT_EQ(_ifd(little.left(little.size() - 1), 8, ByteOrder::littleEndian), withoutLink);
    EXPECT_EQ(_ifd(little.left(little.size() - 5), 8, ByteOrder::littleEndian), std::nullopt);
}

TEST(ExifIfd, RefusesOffsetsOutsideTheBlock) {
    QByteArray tiff = QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x00\x00\x00\x00\x00\x00", 6);
    EXPECT_EQ(_ifd(tiff, 8, ByteOrder::littleEndian), (IfdMap{{exifNextIfdKey, 0}}));
    // Offsets below 8 lie in the header, 13 leaves one byte for the two-byte count, and 14 is the
    // end of the block. The last value is so near the top of 64 bits that adding 16 wraps to 0.
    for (const std::uint64_t offset :
         {0ull, 4ull, 7ull, 13ull, 14ull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFF0ull}) {
        EXPECT_EQ(_ifd(tiff, offset, ByteOrder::littleEndian), std::nullopt) << offset;
    }
    // A count that promises more entries than the block holds.
    tiff[8] = char(0xFF);
    tiff[9] = char(0xFF);
    // Both count bytes are now FF, so 65535 entries of 12 bytes would need 786420 bytes where four
    // remain.
    EXPECT_EQ(_ifd(tiff, 8, ByteOrder::littleEndian), std::nullopt);
}

TEST(ExifIfd, LaterDuplicateWins) {
    const QByteArray tiff =
        QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x02\x00"
                                                      "\x12\x01\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00"
                                                      "\x12\x01\x03\x00\x01\x00\x00\x00\x08\x00\x00\x00",
                                                      26);
    // The 26 bytes hold the count and two entries but no link, so the map has no next-IFD key
    // either.
    EXPECT_EQ(_ifd(tiff, 8, ByteOrder::littleEndian), (IfdMap{{274, 8}}));
}

TEST(ExifPreview, FindsPreviewAndOrientationInBothByteOrders) {
    for (const bool bigEndian : {false, true}) {
        // The head needs a name because the preview is a view into it and would dangle if the head
        // were a temporary.
        const QByteArray head = headWith(exifTiff({6, previewBytes, bigEndian}));
        const auto preview = exifThumbnail(head);
        ASSERT_TRUE(preview) << bigEndian;
        EXPECT_EQ(preview->toByteArray(), previewBytes);
        EXPECT_EQ(exifOrientation(head), 6);
    }
}

TEST(ExifPreview, AbsentForBrokenLinksAndBounds) {
    const QByteArray good = exifTiff({6, previewBytes});
    struct Case {
        const char* name;
        int at;
        quint32 value;
    };
    // The broken fields belong to IFD1 or the link to it, while the orientation sits in IFD0 and
    // must still read 6. The preview ends with the block, so a length of 18 instead of 17 runs one
    // byte over. In the last case 0xFFFFFFF0 + 17 comes to 1 in 32-bit arithmetic and would look
    // like a small, valid end.
    const Case cases[] = {
        {"next IFD offset 0", nextIfdLink, 0},
        {"next IFD past the block", nextIfdLink, 5000},
        {"preview length 0", previewLengthValue, 0},
        {"preview one byte too long", previewLengthValue, quint32(previewBytes.size() + 1)},
        {"preview offset past the block", previewOffsetValue, 5000},
        {"offset + length wrapping 32 bits", previewOffsetValue, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        QByteArray tiff = good;
        putLe32(tiff, c.at, c.value);
        EXPECT_EQ(exifThumbnail(headWith(tiff)), std::nullopt) << c.name;
        EXPECT_EQ(exifOrientation(headWith(tiff)), 6) << c.name;
    }
    // The preview cut off by the end of the head.
    const QByteArray head = soi + exifSegment(good);
    EXPECT_TRUE(exifThumbnail(head));
    EXPECT_EQ(exifThumbnail(head.left(head.size() - 1)), std::nullopt);

    // An unknown byte order spoils both answers.
    QByteArray unknown = good;
    unknown[0] = 'X';
    unknown[1] = 'X';
    EXPECT_EQ(exifThumbnail(headWith(unknown)), std::nullopt);
    EXPECT_EQ(exifOrientation(headWith(unknown)), std::nullopt);
}

TEST(ExifOrientation, OnlyOneToEight) {
    for (int value = 0; value <= 10; ++value) {
        const auto orientation = exifOrientation(headWith(exifTiff({value, {}})));
        if (value >= 1 && value <= 8) {
            EXPECT_EQ(orientation, value);
        } else {
            EXPECT_EQ(orientation, std::nullopt) << value;
        }
    }
    EXPECT_EQ(exifOrientation(headWith(exifTiff({std::nullopt, previewBytes}))), std::nullopt);
}

// Every cut and every damaged byte of a real head: the reader never reads outside the buffer (the
// sanitizer build checks that on exact-size copies) and finds the preview only when it is whole.
TEST(ExifPreview, SurvivesEveryTruncationAndDamagedByte) {
    const QByteArray head = soi + xmpSegment() + exifSegment(ExifBlock{6, previewBytes, true});
    // No scan segment follows the EXIF block, so the preview's last byte is the head's last byte
    // and just the full length may yield a preview.
    const qsizetype previewEnd = head.size();
    const auto scan = [](const QByteArray& bytes) {
        // A QByteArray keeps a NUL behind its data, which can hide a read one past the end; this
        // heap array has no such slack.
        auto copy = std::make_unique<char[]>(static_cast<size_t>(bytes.size()));
        std::memcpy(copy.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
        const QByteArrayView view(copy.get(), bytes.size());
        auto preview = exifThumbnail(view);
        exifOrientation(view);
        _tiff(view);
        // The copy is freed when the lambda returns, so the preview has to become owned bytes
        // before that.
        return preview ? std::optional<QByteArray>(preview->toByteArray()) : std::nullopt;
    };
    for (qsizetype length = 0; length <= head.size(); ++length) {
        const auto preview = scan(head.left(length));
        EXPECT_EQ(preview.has_value(), length >= previewEnd) << length;
    }
    for (qsizetype at = 0; at < head.size(); ++at) {
        for (const char value : {'\x00', '\x7F', '\xFF'}) {
            QByteArray damaged = head;
            damaged[at] = value;
            // The answer is not checked, because damage inside the preview's own bytes still
            // leaves it findable. The low and high values push lengths, counts and offsets to
            // their extremes.
            scan(damaged);
        }
    }
}

} // namespace
