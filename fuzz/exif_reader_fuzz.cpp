// The EXIF reader on the head of a file from a shared folder: any bytes give an answer or none,
// and an embedded preview it hands out always lies inside those bytes.
#include "fuzz_support.h"
#include "preview/exif_reader.h"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray head = fuzz::bytesOf(data, size);
    if (const std::optional<QByteArrayView> preview = exifThumbnail(head)) {
        fuzz::check(preview->data() >= head.constData() &&
                        preview->data() + preview->size() <= head.constData() + head.size(),
                    "the preview lies inside the bytes read");
    }
    if (const std::optional<int> orientation = exifOrientation(head)) {
        fuzz::check(*orientation >= 1 && *orientation <= 8, "an orientation is 1 to 8",
                    QString::number(*orientation));
    }
    return 0;
}
