/*
 * Checks that bytes protected with DPAPI come back unchanged, and that damaged or unprotected
 * bytes give no result instead of wrong data.
 */
#include "win32/dpapi.h"

#include "support/win32_testing.h"

#include <gtest/gtest.h>
#include <string_view>

using namespace quillbox::win32;
using quillbox::win32::testing::runningUnderWine;

namespace {

std::vector<std::byte> bytes(std::string_view text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

TEST(Dpapi, ProtectedBytesComeBackForTheSameUser) {
    // The empty text is a case of its own: its protected form must still differ from the plain
    // bytes, so it cannot be empty.
    for (const std::string_view text : {std::string_view("device token 0123456789"), std::string_view()}) {
        const auto plain = bytes(text);
        const auto sealed = dpapiProtect(plain);
        ASSERT_TRUE(sealed) << "protecting " << text.size() << " bytes";
        EXPECT_NE(*sealed, plain);
        EXPECT_EQ(dpapiUnprotect(*sealed), plain);
    }
}

TEST(Dpapi, DamagedOrForeignBytesAreRefused) {
    const auto sealed = dpapiProtect(bytes("device token"));
    ASSERT_TRUE(sealed);
    auto lastByte = *sealed;
    // XOR with a nonzero mask changes the byte whatever its value was, so the copy surely differs
    // from the sealed original.
    lastByte.back() ^= std::byte{0x01};
    auto middleByte = *sealed;
    middleByte[middleByte.size() / 2] ^= std::byte{0x80};
    auto cut = *sealed;
    cut.resize(cut.size() - 4);
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
        bool wineNotices; // Wine's signature leaves parts of the blob unchecked
    } cases[] = {
        {"the last byte changed", lastByte, true},
        {"a byte in the middle changed", middleByte, false},
        {"cut short", cut, true},
        {"never protected", bytes("not protected at all"), true},
        {"nothing", {}, true},
    };
    for (const auto& c : cases) {
        // Under Wine the case that its signature check may miss is skipped; on Windows the whole
        // table is tested.
        if (c.wineNotices || !runningUnderWine()) {
            EXPECT_FALSE(dpapiUnprotect(c.bytes)) << c.name;
        }
    }
}

} // namespace
