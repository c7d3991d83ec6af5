#include "trash/recycle_bin.h"

#include "core/utf16_text.h"
#include "files/path_rules.h"
#include "win32/recycle_records.h"

#include <filesystem>
#include <span>

namespace quillbox {

namespace {

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString fromFsPath(const std::filesystem::path& path) {
    return textOfUnits(path.u16string());
}

UtcMicroseconds timeOf(const win32::RecycleRecord& record) {
    return UtcMicroseconds(std::chrono::microseconds(record.deletedAtUs));
}

QString comparable(const QString& windowsPath) {
    const PathRules& rules = windowsPathRules();
    return rules.comparisonKey(rules.normalize(windowsPath));
}

} // namespace

std::optional<RecycledItem> parseRecycleInfo(const QString& infoPath, const QByteArray& bytes) {
    const PathRules& rules = nativePathRules();
    const QString name = rules.basename(infoPath);
    const std::optional<std::u16string> dataName = win32::recycledDataName(name.toStdU16String());
    if (!dataName) {
        return std::nullopt;
    }
    const std::optional<win32::RecycleRecord> record = win32::parseRecycleRecord(
        std::as_bytes(std::span<const char>(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    if (!record) {
        return std::nullopt;
    }
    RecycledItem item;
    item.originalPath = textOfUnits(record->originalPath);
    item.deletedAt = timeOf(*record);
    item.infoPath = infoPath;
    item.dataPath = rules.join(rules.dirname(infoPath), textOfUnits(*dataName));
    return item;
}

std::optional<RecycledItem> _findRecycled(const QStringList& folders, const QString& path) {
    const QString wanted = comparable(path);
    std::optional<RecycledItem> newest;
    for (const QString& folder : folders) {
        for (const win32::RecycledEntry& entry : win32::readRecycleFolder(fsPath(folder))) {
            const QString original = textOfUnits(entry.record.originalPath);
            const UtcMicroseconds deletedAt = timeOf(entry.record);
            if (comparable(original) != wanted || (newest && deletedAt <= newest->deletedAt)) {
                continue;
            }
            newest =
                RecycledItem{original, deletedAt, fromFsPath(entry.recordPath), fromFsPath(entry.dataPath)};
        }
    }
    return newest;
}

QCoro::Task<std::optional<RecycledItem>> findRecycled(QStringList folders, QString path) {
    co_return _findRecycled(folders, path);
}

QStringList recycleBinFolders(const QString& driveRoot) {
    QStringList folders;
    for (const std::filesystem::path& folder : win32::recycleBinFolders(fsPath(driveRoot))) {
        folders.append(fromFsPath(folder));
    }
    return folders;
}

} // namespace quillbox
