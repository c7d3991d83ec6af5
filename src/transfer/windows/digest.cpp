// SHA-256 on Windows: the system's own (CNG), through the Win32 layer.
#include "transfer/digest.h"

#include "win32/sha256.h"

#include <span>

namespace quillbox {

namespace {

std::span<const std::byte> bytesOf(QByteArrayView bytes) {
    return std::as_bytes(std::span(bytes.data(), static_cast<std::size_t>(bytes.size())));
}

QByteArray hexOf(const win32::Sha256Digest& digest) {
    return QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()))
        .toHex();
}

} // namespace

QByteArray sha256Hex(QByteArrayView bytes) {
    return hexOf(win32::sha256(bytesOf(bytes)));
}

struct Sha256::Context {
    win32::Sha256State state;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

void Sha256::reset() {
    context_->state.finish();
}

void Sha256::add(QByteArrayView bytes) {
    context_->state.add(bytesOf(bytes));
}

QByteArray Sha256::hex() {
    return hexOf(context_->state.finish());
}

} // namespace quillbox
