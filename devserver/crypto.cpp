/*
 * Wraps OpenSSL's SHA-256 and random generator, turning failed calls into std::runtime_error. The
 * incremental hash keeps its OpenSSL context behind a pointer, so the header needs no OpenSSL
 * types, and one-shot hashing runs through the same class. Random numbers and hex strings both
 * draw on randomBytes, so a failing source reaches their callers as its exception.
 */
#include "devserver/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace pellomar::devserver {

namespace {

std::string toHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first: 0xa3 gives digits[10], then digits[3], so "a3".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

MdContext newSha256Context() {
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return context;
}

std::string finish(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return toHex(digest, length);
}

} // namespace

struct Sha256::Context {
    MdContext md = newSha256Context();
};

std::string sha256Hex(std::string_view data) {
    Sha256 digest;
    digest.update(data);
    return digest.hex();
}

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
// Defaulted here, where Context is complete; unique_ptr cannot delete an incomplete type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
    if (EVP_DigestUpdate(context_->md.get(), data.data(), data.size()) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

std::string Sha256::hex() const {
    // Finalizing ends a context, so the digest is taken from a copy and update can go on
    // afterwards.
    MdContext copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_->md.get()) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return finish(copy.get());
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("The secure random source failed");
    }
    return bytes;
}

std::uint32_t randomBelow(std::uint32_t bound) {
    if (bound == 0) {
        throw std::invalid_argument("randomBelow needs a positive bound");
    }
    // Values at or above the largest multiple of `bound` are drawn again, so every result is
    // equally likely.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        const std::string bytes = randomBytes(4);
        std::uint32_t value = 0;
        // Unsigned, because a sign-extended byte above 0x7f would set all the higher bits of value
        // in the OR.
        for (unsigned char byte : bytes) {
            value = (value << 8) | byte;
        }
        if (value < limit) {
            return value % bound;
        }
    }
}

std::string randomHex(std::size_t count) {
    const std::string bytes = randomBytes(count);
    return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace pellomar::devserver
