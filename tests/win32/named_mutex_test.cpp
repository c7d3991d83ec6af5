#include "win32/named_mutex.h"

#include "support/win32_testing.h"

#include <gtest/gtest.h>

using namespace quillbox::win32;
using namespace quillbox::win32::testing;
using namespace std::chrono_literals;

namespace {

// Holds the mutex named by the argument, says so through "<name>-held" and waits to be killed.
const ChildRole holder("hold-mutex", [](const std::wstring& name) {
    std::error_code error;
    std::optional<Mutex> mutex = Mutex::tryHold(name, error);
    if (!mutex) {
        return 3;
    }
    signal(name + L"-held");
    waitForSignal(name + L"-never", 60000);
    return 0;
});

class NamedMutexAcrossProcesses : public ::testing::Test {
protected:
    const std::wstring name = uniqueName(L"QuillboxTestMutex");
};

TEST_F(NamedMutexAcrossProcesses, AnotherProcessHoldingItKeepsItFromUs) {
    EXPECT_FALSE(mutexExists(name));
    Child child("hold-mutex", name);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(waitForSignal(name + L"-held", 30000));

    EXPECT_TRUE(mutexExists(name));
    std::error_code error;
    EXPECT_FALSE(Mutex::tryHold(name, error));
    EXPECT_FALSE(error);
    // The guard's wait runs out and leaves it unowned.
    EXPECT_FALSE(Mutex::acquire(name, 50ms).owned());
}

TEST_F(NamedMutexAcrossProcesses, AKilledHoldersMutexIsOwnedByTheNext) {
    Child child("hold-mutex", name);
    ASSERT_TRUE(waitForSignal(name + L"-held", 30000));
    // Opened while the holder lives, so the mutex outlives it as abandoned.
    Mutex waiting = Mutex::acquire(name, 0ms);
    ASSERT_FALSE(waiting.owned());
    child.kill();

    std::error_code error;
    std::optional<Mutex> mine = Mutex::tryHold(name, error);
    ASSERT_TRUE(mine) << error.message();
    EXPECT_TRUE(mine->owned());
}

TEST_F(NamedMutexAcrossProcesses, ReleasingLetsTheOtherProcessHoldIt) {
    {
        std::error_code error;
        std::optional<Mutex> mine = Mutex::tryHold(name, error);
        ASSERT_TRUE(mine);
        Child child("hold-mutex", name);
        EXPECT_EQ(child.wait(30000), 3); // could not hold it
    }
    Child child("hold-mutex", name);
    EXPECT_TRUE(waitForSignal(name + L"-held", 30000));
}

TEST_F(NamedMutexAcrossProcesses, ADetachedHandleIsReleasedWhenAdopted) {
    std::error_code error;
    std::optional<Mutex> mine = Mutex::tryHold(name, error);
    ASSERT_TRUE(mine);
    void* handle = mine->detach();
    EXPECT_FALSE(mine->owned());
    mine.reset(); // owns nothing any more: the mutex stays held
    EXPECT_TRUE(mutexExists(name));
    {
        Child child("hold-mutex", name);
        EXPECT_EQ(child.wait(30000), 3);
    }
    { const Mutex adopted = Mutex::adopt(handle); }
    EXPECT_FALSE(mutexExists(name)); // released and closed: nobody has it open
}

TEST(NamedMutex, ExistsOnlyWhileSomeoneHasItOpen) {
    const std::wstring name = uniqueName(L"QuillboxTestExists");
    EXPECT_FALSE(mutexExists(name));
    {
        const Mutex guard = Mutex::acquire(name, 2000ms);
        EXPECT_TRUE(guard.owned());
        EXPECT_TRUE(mutexExists(name));
    }
    EXPECT_FALSE(mutexExists(name));
}

} // namespace
