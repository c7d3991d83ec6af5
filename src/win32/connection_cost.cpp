#include "win32/connection_cost.h"

#include "win32/com_apartment.h"
#include "win32/system_functions.h"

#include <windows.h>

#include <objbase.h>

namespace quillbox::win32 {

namespace {

// NLM_CONNECTION_COST, as netlistmgr.h has it.
constexpr std::uint32_t costUnrestricted = 0x1;
constexpr std::uint32_t costFixed = 0x2;
constexpr std::uint32_t costVariable = 0x4;
constexpr std::uint32_t costOverDataLimit = 0x10000;
constexpr std::uint32_t costRoaming = 0x40000;

// CLSID_NetworkListManager, {DCB00C01-570F-4A9B-8D69-199FDBA5723B}.
constexpr GUID networkListManagerId = {
    0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// IID_INetworkCostManager, {DCB00008-570F-4A9B-8D69-199FDBA5723B}.
constexpr GUID networkCostManagerId = {
    0xDCB00008, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

// INetworkCostManager's table as far as GetCost (IUnknown's three entries first); the
// destination argument is an NLM_SOCKADDR, null for the machine's cost.
struct NetworkCostManager;
struct NetworkCostManagerTable {
    HRESULT(STDMETHODCALLTYPE* queryInterface)(NetworkCostManager*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* addRef)(NetworkCostManager*);
    ULONG(STDMETHODCALLTYPE* release)(NetworkCostManager*);
    HRESULT(STDMETHODCALLTYPE* getCost)(NetworkCostManager*, DWORD*, void*);
};
struct NetworkCostManager {
    const NetworkCostManagerTable* table;
};

using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);

} // namespace

std::optional<bool> meteredFromCost(std::uint32_t costFlags) noexcept {
    if ((costFlags & (costFixed | costVariable | costOverDataLimit | costRoaming)) != 0) {
        return true;
    }
    if ((costFlags & costUnrestricted) != 0) {
        return false;
    }
    return std::nullopt;
}

std::optional<bool> connectionIsMetered() noexcept {
    static const auto coCreateInstance =
        lookUp<CoCreateInstanceFn>(::LoadLibraryW(L"ole32.dll"), "CoCreateInstance");
    const ComApartment apartment;
    if (!apartment.available() || !coCreateInstance) {
        return std::nullopt;
    }
    NetworkCostManager* manager = nullptr;
    if (FAILED(coCreateInstance(networkListManagerId, nullptr, CLSCTX_ALL, networkCostManagerId,
                                reinterpret_cast<void**>(&manager))) ||
        !manager) {
        return std::nullopt;
    }
    DWORD cost = 0;
    const HRESULT asked = manager->table->getCost(manager, &cost, nullptr);
    manager->table->release(manager);
    if (FAILED(asked)) {
        return std::nullopt;
    }
    return meteredFromCost(cost);
}

} // namespace quillbox::win32
