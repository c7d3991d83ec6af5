// SHA-256 on Linux: OpenSSL's libcrypto.
#include "transfer/digest.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace quillbox {

namespace {

[[noreturn]] void unavailable() {
    throw std::runtime_error("SHA-256 is not available");
}

} // namespace

QByteArray sha256Hex(QByteArrayView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) !=
        1) {
        unavailable();
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->md) {
        unavailable();
    }
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
    if (EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) {
        unavailable();
    }
}

void Sha256::add(QByteArrayView bytes) {
    if (EVP_DigestUpdate(context_->md.get(), bytes.data(), static_cast<size_t>(bytes.size())) != 1) {
        unavailable();
    }
}

QByteArray Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md.get(), digest, &length) != 1) {
        unavailable();
    }
    reset();
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

} // namespace quillbox
