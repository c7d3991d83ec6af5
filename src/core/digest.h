#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace quillbox {

// SHA-256 of the bytes as lower-case hexadecimal text. Used for every transfer chunk in both
// directions, so it runs on OpenSSL's libcrypto, which uses the processor's SHA instructions
// where there are some (several times faster than QCryptographicHash on 8 MiB chunks; see
// bench/digest_bench.cpp).
QByteArray sha256Hex(QByteArrayView bytes);

} // namespace quillbox
