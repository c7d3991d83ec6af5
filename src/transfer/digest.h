#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace quillbox {

// SHA-256 of the bytes as lower-case hexadecimal text. Used for every transfer chunk in both
// directions, so it runs on code that uses the processor's SHA instructions where there are some
// (several times faster than QCryptographicHash on 8 MiB chunks; see bench/digest_bench.cpp):
// OpenSSL's libcrypto on Linux, the system's CNG on Windows.
QByteArray sha256Hex(QByteArrayView bytes);

// The same digest over bytes that arrive in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added since the start or the last reset, as lower-case hexadecimal
    // text; starts over.
    QByteArray hex();
    void reset();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace quillbox
