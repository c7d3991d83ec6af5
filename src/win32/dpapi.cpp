#include "win32/dpapi.h"

#include "win32/system_functions.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace quillbox::win32 {

namespace {

// Native memory of one protect or unprotect call: zero-filled blocks, all freed when the call
// ends, whichever way it ends.
class ScratchAllocator {
public:
    ScratchAllocator() = default;
    ScratchAllocator(const ScratchAllocator&) = delete;
    ScratchAllocator& operator=(const ScratchAllocator&) = delete;
    ~ScratchAllocator() {
        for (void* block : blocks_) {
            std::free(block);
        }
    }

    template <typename T> T* allocate(std::size_t count = 1) {
        blocks_.reserve(blocks_.size() + 1);
        void* block = std::calloc(count == 0 ? 1 : count, sizeof(T));
        if (!block) {
            throw std::bad_alloc();
        }
        blocks_.push_back(block);
        return static_cast<T*>(block);
    }

private:
    std::vector<void*> blocks_;
};

// The output blob's memory comes from Windows and goes back with LocalFree, also when the copy
// fails.
struct LocalMemory {
    void* pointer = nullptr;
    ~LocalMemory() {
        if (pointer && kernel32().localFree) {
            kernel32().localFree(pointer);
        }
    }
};

std::optional<std::vector<std::byte>> runDpapi(std::span<const std::byte> input, bool protect) {
    const Crypt32& crypt = crypt32();
    if (protect ? !crypt.cryptProtectData : !crypt.cryptUnprotectData) {
        return std::nullopt;
    }
    ScratchAllocator scratch;
    // Never a null data pointer, even for empty input: at least one byte is allocated.
    BYTE* buffer = scratch.allocate<BYTE>(input.size());
    if (!input.empty()) {
        std::memcpy(buffer, input.data(), input.size());
    }
    auto* in = scratch.allocate<Blob>();
    in->cbData = static_cast<DWORD>(input.size());
    in->pbData = buffer;
    auto* out = scratch.allocate<Blob>();

    const BOOL ok = protect ? crypt.cryptProtectData(in, nullptr, nullptr, nullptr, nullptr, 0, out)
                            : crypt.cryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
    if (!ok) {
        return std::nullopt;
    }
    const LocalMemory release{out->pbData};
    const auto* bytes = reinterpret_cast<const std::byte*>(out->pbData);
    return std::vector<std::byte>(bytes, bytes + out->cbData);
}

} // namespace

std::optional<std::vector<std::byte>> dpapiProtect(std::span<const std::byte> data) {
    return runDpapi(data, true);
}

std::optional<std::vector<std::byte>> dpapiUnprotect(std::span<const std::byte> data) {
    return runDpapi(data, false);
}

} // namespace quillbox::win32
