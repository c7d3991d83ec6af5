/*
 * Tests reading text from the registry and asking Windows for the computer's name and machine
 * identifier. The registry cases write values of several types and shapes into a uniquely named
 * key, read them back through readRegistryText() and delete the key again. A missing key gives no
 * value at all, which the tests keep apart from a key that exists.
 */
#include "win32/device_identity.h"

#include "support/win32_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;

namespace {

// A key of the current user's, made for one test and deleted again.
class RegistryKey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &handle, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        ::RegCloseKey(handle);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }

    // The size is in bytes, not characters, and for text includes the terminating null, as the
    // registry expects.
    void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(::RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

    // The unique name keeps test runs at the same time from sharing, or deleting, each other's
    // key.
    const std::wstring key = L"Software\\" + uniqueName(L"QuillboxTest");
    HKEY handle = nullptr;
};

TEST_F(RegistryKey, ReadsTextValuesAndNothingElse) {
    const wchar_t id[] = L"{1A2B3C4D-0000-1111-2222-333344445555}";
    set(L"Text", REG_SZ, id, sizeof id);
    // Five written characters and the literal's own terminator make 6, or 12 bytes, are stored;
    // only the 3 before the first null may come back.
    const wchar_t padded[] = L"abc\0\0";
    set(L"Padded", REG_SZ, padded, sizeof padded);
    const DWORD number = 7;
    set(L"Number", REG_DWORD, &number, sizeof number);
    set(L"Empty", REG_SZ, L"", sizeof(wchar_t));

    const struct {
        const wchar_t* value;
        std::wstring expected;
    } cases[] = {
        {L"Text", id}, {L"Padded", L"abc"}, {L"Number", L""}, {L"Empty", L""}, {L"Missing", L""},
    };
    for (const auto& c : cases) {
        // Comparing the optional result with a plain string also requires it to hold a value, so
        // std::nullopt would fail each of these cases.
        EXPECT_EQ(readRegistryText(RegistryRoot::currentUser, key, c.value), c.expected);
    }
}

TEST(Registry, AMissingKeyReadsAsNothing) {
    EXPECT_EQ(
        readRegistryText(RegistryRoot::currentUser, L"Software\\" + uniqueName(L"QuillboxNoSuchKey"), L"X"),
        std::nullopt);
    EXPECT_EQ(
        readRegistryText(RegistryRoot::localMachine, L"SOFTWARE\\QuillboxNoSuchKey\\Deeper", L"MachineId"),
        std::nullopt);
}

TEST(DeviceIdentity, TheComputerHasAName) {
    const auto name = computerName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
    // The machine identifier may be missing (Wine has none); reading it never fails.
    const auto identifier = machineIdentifier();
    if (identifier) {
        // A terminator left inside the string would make it differ from the same identifier
        // without one.
        EXPECT_EQ(identifier->find(L'\0'), std::wstring::npos);
    }
}

} // namespace
