/*
 * Finds the orientation and the embedded preview in the head of a JPEG file. Both lookups start
 * with readHeader, which takes the TIFF block from _tiff, reads its byte order and parses IFD0
 * with _ifd. The orientation is in IFD0; the preview is described by IFD1, whose offset _ifd
 * leaves under key -1. Offsets count from the start of the TIFF block, and results are views, so
 * the caller's bytes must outlive them.
 */
#include "preview/exif_reader.h"

#include <algorithm>
#include <cstring>

namespace quillbox {

namespace {

std::uint8_t byteAt(QByteArrayView bytes, std::uint64_t index) {
    return static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(index)]);
}

// Callers check that index + 2 (or + 4) lies within the view.
std::uint16_t read16(QByteArrayView bytes, std::uint64_t index, ByteOrder order) {
    const std::uint16_t a = byteAt(bytes, index);
    const std::uint16_t b = byteAt(bytes, index + 1);
    return order == ByteOrder::littleEndian ? static_cast<std::uint16_t>(a | (b << 8))
                                            : static_cast<std::uint16_t>((a << 8) | b);
}

std::uint32_t read32(QByteArrayView bytes, std::uint64_t index, ByteOrder order) {
    // The bytes 01 02 03 04 give 0x04030201 in little-endian order and 0x01020304 in big-endian
    // order.
    const std::uint32_t first = read16(bytes, index, order);
    const std::uint32_t second = read16(bytes, index + 2, order);
    return order == ByteOrder::littleEndian ? first | (second << 16) : (first << 16) | second;
}

struct ExifHeader {
    QByteArrayView tiff;
    ByteOrder order;
    // May be absent although the header is valid; lookup then finds nothing.
    std::optional<IfdMap> ifd0;
};

// The steps that exifThumbnail and exifOrientation share: the TIFF block, its byte order, IFD0.
std::optional<ExifHeader> readHeader(QByteArrayView head) {
    const std::optional<QByteArrayView> tiff = _tiff(head);
    if (!tiff) {
        return std::nullopt;
    }
    ByteOrder order;
    // "II" marks little-endian and "MM" big-endian numbers.
    if (byteAt(*tiff, 0) == 0x49 && byteAt(*tiff, 1) == 0x49) {
        order = ByteOrder::littleEndian;
    } else if (byteAt(*tiff, 0) == 0x4D && byteAt(*tiff, 1) == 0x4D) {
        order = ByteOrder::bigEndian;
    } else {
        return std::nullopt;
    }
    // _tiff guarantees at least 8 bytes, so the IFD0 offset at 4..7 is there.
    return ExifHeader{*tiff, order, _ifd(*tiff, read32(*tiff, 4, order), order)};
}

std::optional<std::uint32_t> lookup(const std::optional<IfdMap>& ifd, int key) {
    if (!ifd) {
        return std::nullopt;
    }
    const auto found = ifd->find(key);
    if (found == ifd->end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

std::optional<QByteArrayView> _tiff(QByteArrayView b) {
    const std::uint64_t n = static_cast<std::uint64_t>(b.size());
    if (n < 4 || byteAt(b, 0) != 0xFF || byteAt(b, 1) != 0xD8) {
        return std::nullopt;
    }
    std::uint64_t pos = 2;
    for (;;) {
        if (pos + 4 > n || byteAt(b, pos) != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = byteAt(b, pos + 1);
        const std::uint64_t len = (std::uint64_t{byteAt(b, pos + 2)} << 8) | byteAt(b, pos + 3);
        // 0xDA starts the picture data, after which no more headers are sought. The length counts
        // its own two bytes, so less than 2 is malformed; the check also guarantees that the loop
        // advances.
        if (marker == 0xDA || len < 2) {
            return std::nullopt;
        }
        // Other metadata uses APP1 too, so the name decides. Marker, length, name and two more
        // bytes put the TIFF block at pos + 10.
        if (marker == 0xE1 && pos + 10 <= n && std::memcmp(b.data() + pos + 4, "Exif", 4) == 0) {
            // The head may end inside the segment: with pos 2, len 100 and n 60, the end is 60
            // instead of 104, which leaves 48 bytes.
            const std::uint64_t end = std::min(pos + 2 + len, n);
            const std::uint64_t start = pos + 10;
            if (end < start || end - start < 8) {
                return std::nullopt;
            }
            return b.sliced(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start));
        }
        // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by
        // one at 20.
        pos += 2 + len;
    }
}

std::optional<IfdMap> _ifd(QByteArrayView t, std::uint64_t offset, ByteOrder order) {
    const std::uint64_t n = static_cast<std::uint64_t>(t.size());
    if (offset < 8 || offset + 2 > n) {
        return std::nullopt;
    }
    const std::uint64_t count = read16(t, offset, order);
    IfdMap map;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: for an IFD at 8 they start at 10, 22 and
        // so on.
        const std::uint64_t entry = offset + 2 + 12 * i;
        if (entry + 12 > n) {
            return std::nullopt;
        }
        const int tag = read16(t, entry, order);
        const std::uint16_t type = read16(t, entry + 2, order);
        // Type 3 is a 16-bit value in the first two bytes of the field. Read as 32 bits, a
        // big-endian 00 06 00 00 would give 393216 instead of 6. A repeated tag keeps its last
        // value.
        map[tag] = type == 3 ? read16(t, entry + 8, order) : read32(t, entry + 8, order);
    }
    const std::uint64_t next = offset + 2 + 12 * count;
    // A block that ends before the next offset still yields its entries.
    if (next + 4 <= n) {
        map[exifNextIfdKey] = read32(t, next, order);
    }
    return map;
}

std::optional<QByteArrayView> exifThumbnail(QByteArrayView head) {
    const std::optional<ExifHeader> header = readHeader(head);
    if (!header) {
        return std::nullopt;
    }
    // A missing next offset becomes 0, which _ifd refuses because it lies inside the header.
    const std::optional<IfdMap> ifd1 =
        _ifd(header->tiff, lookup(header->ifd0, exifNextIfdKey).value_or(0), header->order);
    const std::optional<std::uint32_t> offset = lookup(ifd1, exifTagPreviewOffset);
    const std::optional<std::uint32_t> length = lookup(ifd1, exifTagPreviewLength);
    // The sum is taken in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the
    // check.
    if (!offset || !length || *length == 0 ||
        std::uint64_t{*offset} + *length > static_cast<std::uint64_t>(header->tiff.size())) {
        return std::nullopt;
    }
    return header->tiff.sliced(*offset, *length);
}

std::optional<int> exifOrientation(QByteArrayView head) {
    const std::optional<ExifHeader> header = readHeader(head);
    if (!header) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> orientation = lookup(header->ifd0, exifTagOrientation);
    if (!orientation || *orientation < 1 || *orientation > 8) {
        return std::nullopt;
    }
    return static_cast<int>(*orientation);
}

} // namespace quillbox
