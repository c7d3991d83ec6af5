#include "transfer/write_fault_text.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(WriteFaultText, SizesReadAsPeopleReadThem) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {4089446, "3.9 MB"},
        {10 * 1024 * 1024 - 1, "10 MB"}, // 9.99… rounds to ten, shown without a decimal
        {16 * 1024 * 1024, "16 MB"},
        {1024 * 1024 - 1, "1.0 MB"}, // not "1024 KB"
        {std::int64_t(1288490189), "1.2 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diskSizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
}

TEST(WriteFaultText, EachFaultNamesTheFile) {
    const QString name = QStringLiteral("holiday.mp4");
    const struct {
        files::WriteFault fault;
        const char* text;
    } cases[] = {
        {files::WriteFault::noSpace,
         "Not enough space on the disk for holiday.mp4 (needs 16 MB, 3.9 MB free)"},
        {files::WriteFault::quota, "Your disk quota has no room for holiday.mp4 (needs 16 MB)"},
        {files::WriteFault::readOnly, "holiday.mp4 can't be saved: the disk is read-only"},
        {files::WriteFault::nameRefused, "holiday.mp4 can't be saved: the disk does not accept that name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeFaultText(c.fault, name, 16 * 1024 * 1024, 4089446), QString::fromUtf8(c.text));
    }
}

} // namespace
