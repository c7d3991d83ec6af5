#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pellomar::devserver {

// SHA-256 of the bytes as lower-case hexadecimal.
std::string sha256Hex(std::string_view data);

// SHA-256 fed piece by piece, for files that arrive in chunks.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view data);
    // The digest of everything fed so far, as lower-case hexadecimal; the state is not changed.
    std::string hex() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Bytes from the operating system's secure random source; throws when it fails.
std::string randomBytes(std::size_t count);
// A secure random number in [0, bound), without modulo bias.
std::uint32_t randomBelow(std::uint32_t bound);
// `count` secure random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t count);

} // namespace pellomar::devserver
