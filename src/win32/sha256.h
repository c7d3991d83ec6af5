#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

// SHA-256 through Windows' own cryptography (CNG, bcrypt.dll), which uses the processor's SHA
// instructions where there are some.
namespace quillbox::win32 {

using Sha256Digest = std::array<std::byte, 32>;

// A running digest. Throws std::runtime_error when the system offers no SHA-256.
class Sha256State {
public:
    Sha256State();
    ~Sha256State();
    Sha256State(const Sha256State&) = delete;
    Sha256State& operator=(const Sha256State&) = delete;

    void add(std::span<const std::byte> bytes);
    // The digest of everything added since the start or the last finish; starts over.
    Sha256Digest finish();

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

Sha256Digest sha256(std::span<const std::byte> bytes);

} // namespace quillbox::win32
