// A ".trashinfo" record from the desktop's trash, written by any program: any bytes give a record
// or none, and a record written back by the agent reads as the same record (to the second, the
// precision of the format).
#include "fuzz_support.h"
#include "trash/linux/freedesktop_trash.h"

using namespace quillbox;

namespace {

QString describe(const TrashInfo& info) {
    return info.path + QStringLiteral(" | ") + info.deletedAt.toString(Qt::ISODateWithMs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<TrashInfo> info = parseTrashInfo(fuzz::bytesOf(data, size));
    if (!info) {
        return 0;
    }
    fuzz::check(info->path.startsWith(QLatin1Char('/')) && !info->path.contains(QChar(0)),
                "a record's path is absolute and holds no zero", info->path);

    const QByteArray written = formatTrashInfo(info->path, info->deletedAt);
    const std::optional<TrashInfo> again = parseTrashInfo(written);
    fuzz::check(again.has_value(), "a record the agent writes can be read", QString::fromUtf8(written));
    fuzz::check(again->path == info->path, "the path survives writing and reading",
                describe(*info) + QStringLiteral(" -> ") + describe(*again));
    if (info->deletedAt.isValid()) {
        const qint64 seconds = info->deletedAt.toSecsSinceEpoch();
        fuzz::check(again->deletedAt.isValid() && again->deletedAt.toSecsSinceEpoch() == seconds,
                    "the deletion time survives writing and reading",
                    describe(*info) + QStringLiteral(" -> ") + describe(*again));
    }
    fuzz::check(formatTrashInfo(again->path, again->deletedAt) == written,
                "a record written from a record read back is the same");
    return 0;
}
