#include "core/windows/dpapi.h"

#include "core/protection.h"
#include "core/windows/kernel32.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace quillbox {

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
        if (pointer && win32::kernel32().localFree) {
            win32::kernel32().localFree(pointer);
        }
    }
};

QByteArray runDpapi(const QByteArray& input, bool protect) {
    const QString failure = protect ? QStringLiteral("Could not encrypt the device key")
                                    : QStringLiteral("Could not read the device key");
    const auto& crypt = win32::crypt32();
    if (protect ? !crypt.cryptProtectData : !crypt.cryptUnprotectData) {
        throw DpapiException(failure);
    }

    ScratchAllocator scratch;
    const auto length = static_cast<std::size_t>(input.size());
    // Never a null data pointer, even for empty input: at least one byte is allocated.
    BYTE* buffer = scratch.allocate<BYTE>(length);
    if (length > 0) {
        std::memcpy(buffer, input.constData(), length);
    }
    auto* in = scratch.allocate<win32::Blob>();
    in->cbData = static_cast<DWORD>(length);
    in->pbData = buffer;
    auto* out = scratch.allocate<win32::Blob>();

    const BOOL ok = protect ? crypt.cryptProtectData(in, nullptr, nullptr, nullptr, nullptr, 0, out)
                            : crypt.cryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
    if (!ok) {
        throw DpapiException(failure);
    }
    LocalMemory release{out->pbData};
    return QByteArray(reinterpret_cast<const char*>(out->pbData), static_cast<qsizetype>(out->cbData));
}

} // namespace

QByteArray dpapiProtect(const QByteArray& data) {
    return runDpapi(data, true);
}

QByteArray dpapiUnprotect(const QByteArray& data) {
    return runDpapi(data, false);
}

QByteArray protectForUser(const QByteArray& data) {
    return dpapiProtect(data);
}

QByteArray unprotectForUser(const QByteArray& data) {
    return dpapiUnprotect(data);
}

} // namespace quillbox
