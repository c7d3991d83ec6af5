// A Recycle Bin "$I" record from a removable drive: any bytes give a record or none, and a record
// always names a path within the limits of its version.
#include "fuzz_support.h"
#include "trash/recycle_bin.h"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString infoPath = QStringLiteral("/media/stick/$Recycle.Bin/S-1-5-21/$IK3X9Q2.txt");
    const std::optional<RecycledItem> item = parseRecycleInfo(infoPath, bytes);
    if (!item) {
        return 0;
    }
    const QString& path = item->originalPath;
    fuzz::check(!path.isEmpty() && !path.contains(QChar(0)), "the path is not empty and holds no zero unit",
                path);
    const bool version1 = bytes.at(0) == 1; // a record read is of version 1 or 2
    fuzz::check(!version1 || path.size() <= 260, "a version 1 path has at most 260 units",
                QString::number(path.size()));
    fuzz::check((version1 ? 24 : 28) + 2 * path.size() <= bytes.size(), "the path lies inside the record");
    fuzz::check(item->infoPath == infoPath, "the record keeps its own path", item->infoPath);
    fuzz::check(item->dataPath == QStringLiteral("/media/stick/$Recycle.Bin/S-1-5-21/$RK3X9Q2.txt"),
                "the item sits beside its record under the $R name", item->dataPath);
    return 0;
}
