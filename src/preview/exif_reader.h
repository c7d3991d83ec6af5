#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <map>
#include <optional>

namespace quillbox {

// A reader for the few EXIF facts the preview maker needs: the orientation of the main picture
// and the small JPEG preview that cameras embed in IFD1. It works on untrusted bytes (the head of
// a file from a shared folder): every offset and length is checked against the buffer, nothing is
// read past its end, and anything malformed simply yields no answer.

enum class ByteOrder { littleEndian, bigEndian };

// EXIF tag number -> the entry's first value. Key -1 holds the offset of the next IFD when the
// block is long enough to hold it.
using IfdMap = std::map<int, std::uint32_t>;

inline constexpr int exifNextIfdKey = -1;
inline constexpr int exifTagOrientation = 274;
inline constexpr int exifTagPreviewOffset = 513; // JPEGInterchangeFormat
inline constexpr int exifTagPreviewLength = 514; // JPEGInterchangeFormatLength

// The embedded preview of a JPEG file's first EXIF block: a view into `head`, or absent.
std::optional<QByteArrayView> exifThumbnail(QByteArrayView head);

// The main picture's EXIF orientation (1 to 8), or absent.
std::optional<int> exifOrientation(QByteArrayView head);

// The TIFF block of the first EXIF APP1 segment of a JPEG file (a view into `bytes`), or absent.
std::optional<QByteArrayView> _tiff(QByteArrayView bytes);

// The IFD at `offset` of a TIFF block. Absent when the offset points into the header or past the
// block, or when any entry is cut off.
std::optional<IfdMap> _ifd(QByteArrayView tiff, std::uint64_t offset, ByteOrder order);

} // namespace quillbox
