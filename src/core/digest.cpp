/*
 * Hashes a byte view in one OpenSSL call and returns the digest as hexadecimal text: 32 bytes
 * become 64 characters. A failed call throws.
 */
#include "core/digest.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace quillbox {

QByteArray sha256Hex(QByteArrayView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) !=
        1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

} // namespace quillbox
