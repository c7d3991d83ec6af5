#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

// Appends the text as the inside of a JSON string (no quotes): UTF-8, with the escapes the JSON
// library writes ("\"", "\\", "\b", "\f", "\n", "\r", "\t", "\u00xx" for the other control
// characters, nothing else escaped) and a "?" for a lone surrogate, as QString::toStdString gives it.
void appendJsonText(std::string& out, QStringView text);
std::string jsonText(QStringView text);

// A time in microseconds since the epoch as ISO-8601 in UTC: "2024-05-06T07:08:09.123Z", with
// three more digits for the microseconds when they are not zero.
std::string isoUtc(std::int64_t microseconds);

// One index entry, in the parts the walk has at hand.
struct IndexEntryText {
    // The path: `pathHead` (the JSON text of its start, see jsonText) followed by `pathTail`.
    std::string_view pathHead;
    QStringView pathTail;
    // The JSON text of the parent's path; none for a shared root.
    std::optional<std::string_view> parent;
    QStringView name;
    bool isFolder = false;
    std::int64_t sizeBytes = 0;
    // The MIME type (written as null when absent).
    const std::optional<std::string>* mimeType = nullptr;
    // None for an item that could not be read.
    std::optional<std::int64_t> modifiedUs;
};

// The body of an index request written straight into one buffer, byte for byte what
// AgentApi::index sends for the same entries: {"entries":[...],"scanId":...,"completedDirs":[...]}
// with the keys of every entry in their order. No JSON value is made per entry, and the buffers
// keep their room from one batch to the next.
class IndexBody {
public:
    IndexBody();

    void add(const IndexEntryText& entry);
    void addCompletedDir(QStringView path);

    std::int64_t entryCount() const noexcept { return entries_; }
    std::int64_t completedDirCount() const noexcept { return completedDirs_; }
    bool isEmpty() const noexcept { return entries_ == 0 && completedDirs_ == 0; }

    // The whole body, with the scan identifier; the body starts anew afterwards.
    QByteArray finish(QStringView scanId);

private:
    void restart();

    std::string body_;
    std::string completed_;
    std::int64_t entries_ = 0;
    std::int64_t completedDirs_ = 0;
};

} // namespace quillbox
