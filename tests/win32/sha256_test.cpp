#include "win32/sha256.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

using namespace quillbox::win32;

namespace {

std::string hex(const Sha256Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::byte b : digest) {
        text += digits[std::to_integer<unsigned>(b) >> 4];
        text += digits[std::to_integer<unsigned>(b) & 0xf];
    }
    return text;
}

std::span<const std::byte> bytesOf(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(Sha256, KnownDigests) {
    const struct {
        std::string_view input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(sha256(bytesOf(c.input))), c.digest) << "\"" << c.input << "\"";
    }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndFinishStartsOver) {
    const std::vector<std::byte> whole(1 << 20, std::byte{0x5a});
    Sha256State state;
    const std::span<const std::byte> all(whole);
    state.add(all.first(1));
    state.add(all.subspan(1, 4095));
    state.add(all.subspan(4096));
    EXPECT_EQ(state.finish(), sha256(whole));
    // Nothing added since: the digest of no bytes.
    EXPECT_EQ(hex(state.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
