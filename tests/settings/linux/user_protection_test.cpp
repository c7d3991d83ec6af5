/*
 * Tests sealing small secrets with a key file in the user's folder, bound also to a machine id and
 * a user id. A ProtectionScope carries these three inputs, so most tests pass in fixed values and
 * change one at a time; the last test uses the scope taken from the environment. Sealing makes the
 * key file when there is none, while unsealing never does, and several tests depend on that
 * difference.
 */
#include "settings/linux/user_protection.h"
#include "settings/protection.h"

#include "support/environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class UserProtectionTest : public ::testing::Test {
protected:
    // The redirected folders matter to the last test, whose key path comes from the environment;
    // the others name their key file through scope().
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    // The "keys" folder does not exist at first, so the first protection has to make the folder as
    // well as the key. Machine id and user id are fixed, which keeps the results independent of
    // the machine running the test.
    ProtectionScope scope(const QString& keyName = QStringLiteral("user.key")) const {
        return {temp.filePath(QStringLiteral("keys/") + keyName),
                QByteArrayLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4"), 1000};
    }

    // Returns the error text, or "read back" if the data could be read, so a wrong success shows
    // up as a plain text mismatch. Exceptions of other types pass through and fail the test.
    static std::string readFailure(const ProtectionScope& scope, const QByteArray& data) {
        try {
            unprotectInScope(scope, data);
            return "read back";
        } catch (const DpapiException& e) {
            return e.what();
        }
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
};

TEST_F(UserProtectionTest, RoundTripsWithAPrivateUserKeyMadeOnce) {
    const ProtectionScope mine = scope();
    // Covers a token, empty data and binary data; the last needs its explicit length because it
    // begins with a zero byte, which would otherwise end it.
    for (const QByteArray& data :
         {QByteArray("qbt_7f3a9c1e-token"), QByteArray(), QByteArray("\x00\xff binary \xe2\x9c\x93", 14)}) {
        const QByteArray sealed = protectInScope(mine, data);
        // Any byte array contains the empty one, so empty data is left out of this check.
        EXPECT_FALSE(sealed.contains(data) && !data.isEmpty()) << "the plain bytes do not show";
        EXPECT_EQ(unprotectInScope(mine, sealed), data);
        EXPECT_NE(protectInScope(mine, data), sealed) << "every protection uses a fresh nonce";
    }

    QFile key(mine.userKeyFile);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = key.readAll();
    EXPECT_EQ(keyBytes.size(), 32);
    // Qt keeps permissions as hexadecimal digits that look like octal modes, so 0x0077 covers the
    // bits of the group and of others.
    EXPECT_EQ(key.permissions() & 0x0077, 0) << "the user key is for its owner only";
    EXPECT_EQ(QFileInfo(QFileInfo(mine.userKeyFile).absolutePath()).permissions() & 0x0077, 0);

    protectInScope(mine, "again");
    key.seek(0);
    EXPECT_EQ(key.readAll(), keyBytes) << "the key is made once and then kept";
    // Neither a temporary file nor a second key may stay in the folder.
    EXPECT_EQ(QDir(QFileInfo(mine.userKeyFile).absolutePath()).entryList(QDir::Files),
              QStringList{"user.key"});
}

TEST_F(UserProtectionTest, OnlyTheSameUserKeyMachineAndUserReadItBack) {
    const ProtectionScope mine = scope();
    const QByteArray sealed = protectInScope(mine, "device token");

    ProtectionScope otherMachine = mine;
    otherMachine.machineId = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    ProtectionScope otherUser = mine;
    otherUser.uid = 1001;
    ProtectionScope otherKey = mine;
    otherKey.userKeyFile = scope(QStringLiteral("other.key")).userKeyFile;
    // Sealing once creates other.key. Without it the third case would fail for want of a key and
    // not because the key differs.
    protectInScope(otherKey, "makes the other key");

    for (const ProtectionScope& foreign : {otherMachine, otherUser, otherKey}) {
        // The three mismatches give the same message, so the caller cannot tell which input was
        // wrong.
        EXPECT_EQ(readFailure(foreign, sealed), "Could not read the device key");
    }
}

TEST_F(UserProtectionTest, DamagedOrForgedDataIsRefused) {
    const ProtectionScope mine = scope();
    const QByteArray sealed = protectInScope(mine, "device token");
    // The layout is a 24-byte nonce, a 16-byte tag and then cipher text as long as the plain text,
    // 12 bytes for "device token": 52 in all.
    ASSERT_EQ(sealed.size(), 24 + 16 + 12);

    std::vector<std::pair<const char*, QByteArray>> cases;
    // One offset for each part: 3 lies in the nonce (0 to 23), 30 in the tag (24 to 39) and 45 in
    // the cipher text (40 to 51). Flipping a single bit must be enough for refusal.
    for (const auto& [what, offset] : {std::pair{"nonce", 3}, {"tag", 30}, {"cipher text", 45}}) {
        QByteArray flipped = sealed;
        flipped[offset] = static_cast<char>(flipped[offset] ^ 0x01);
        cases.emplace_back(what, flipped);
    }
    cases.emplace_back("truncated", sealed.left(sealed.size() - 1));
    // Nonce and tag alone take 40 bytes, so 39 is the longest input that cannot hold both.
    cases.emplace_back("shorter than a nonce and a tag", sealed.left(39));
    cases.emplace_back("empty", QByteArray());
    cases.emplace_back("random", QByteArray(64, '\x5a'));
    for (const auto& [what, data] : cases) {
        EXPECT_EQ(readFailure(mine, data), "Could not read the device key") << what;
    }
}

TEST_F(UserProtectionTest, WithoutAUserKeyNothingReadsAndNoKeyIsMade) {
    const ProtectionScope mine = scope();
    const QByteArray sealed = protectInScope(mine, "device token");
    ASSERT_TRUE(QFile::remove(mine.userKeyFile));
    EXPECT_EQ(readFailure(mine, sealed), "Could not read the device key");
    // A failed read must not create a key, which could never open the existing data.
    EXPECT_FALSE(QFileInfo::exists(mine.userKeyFile));

    // A fresh key made afterwards does not read the old data either.
    protectInScope(mine, "new");
    EXPECT_EQ(readFailure(mine, sealed), "Could not read the device key");
}

TEST_F(UserProtectionTest, ADamagedUserKeyRefusesToProtect) {
    const ProtectionScope mine = scope();
    // Nothing has been protected yet, so the key's folder has to be made by hand.
    QDir().mkpath(QFileInfo(mine.userKeyFile).absolutePath());
    QFile key(mine.userKeyFile);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("too short");
    key.close();
    try {
        // The damaged key is reported and not silently replaced, since a new key would make
        // everything sealed with the old one unreadable.
        protectInScope(mine, "device token");
        FAIL() << "protected with a damaged key";
    } catch (const DpapiException& e) {
        EXPECT_STREQ(e.what(), "Could not encrypt the device key");
    }
}

TEST_F(UserProtectionTest, ProgramsMakingTheKeyAtOnceAgreeOnIt) {
    const ProtectionScope mine = scope();
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<QByteArray> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        threads.emplace_back([&, i] { sealed[i] = protectInScope(mine, QByteArray::number(qulonglong(i))); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        // If a thread had sealed with a key that then lost to another one, its data would not open
        // with the key left on disk.
        EXPECT_EQ(unprotectInScope(mine, sealed[i]), QByteArray::number(qulonglong(i)));
    }
}

TEST_F(UserProtectionTest, TheCurrentScopeKeepsItsKeyInTheUsersDataFolder) {
    const QByteArray sealed = protectForUser("device token");
    EXPECT_EQ(unprotectForUser(sealed), "device token");
    const QString keyFile = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/com.quillbox/user.key");
    EXPECT_EQ(ProtectionScope::current().userKeyFile, keyFile);
    EXPECT_TRUE(QFileInfo::exists(keyFile));

    env.set("XDG_DATA_HOME", temp.filePath(QStringLiteral("other-data")));
    // The new data folder holds no key, so the lookup must follow the environment at the time of
    // the call.
    EXPECT_THROW(unprotectForUser(sealed), DpapiException) << "another user key";
}

} // namespace
