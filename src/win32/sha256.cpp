#include "win32/sha256.h"

#include <windows.h>

#include <bcrypt.h>
#include <limits>
#include <stdexcept>

namespace quillbox::win32 {

namespace {

[[noreturn]] void unavailable() {
    throw std::runtime_error("SHA-256 is not available");
}

void check(NTSTATUS status) {
    if (!BCRYPT_SUCCESS(status)) {
        unavailable();
    }
}

// The algorithm provider, opened once for the process (a provider handle may be shared between
// threads; opening one is the slow part).
BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        check(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                          BCRYPT_HASH_REUSABLE_FLAG));
        return opened;
    }();
    return handle;
}

} // namespace

struct Sha256State::Handles {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Handles() {
        if (hash) {
            BCryptDestroyHash(hash);
        }
    }
};

Sha256State::Sha256State() : handles_(std::make_unique<Handles>()) {
    check(BCryptCreateHash(provider(), &handles_->hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG));
}

Sha256State::~Sha256State() = default;

void Sha256State::add(std::span<const std::byte> bytes) {
    // BCryptHashData takes at most 4 GiB a call.
    constexpr std::size_t most = std::numeric_limits<ULONG>::max();
    while (!bytes.empty()) {
        const std::size_t piece = bytes.size() < most ? bytes.size() : most;
        check(BCryptHashData(handles_->hash, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data())),
                             static_cast<ULONG>(piece), 0));
        bytes = bytes.subspan(piece);
    }
}

Sha256Digest Sha256State::finish() {
    Sha256Digest digest{};
    // A reusable hash starts over once finished.
    check(BCryptFinishHash(handles_->hash, reinterpret_cast<PUCHAR>(digest.data()),
                           static_cast<ULONG>(digest.size()), 0));
    return digest;
}

Sha256Digest sha256(std::span<const std::byte> bytes) {
    Sha256State state;
    state.add(bytes);
    return state.finish();
}

} // namespace quillbox::win32
