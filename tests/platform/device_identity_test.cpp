/*
 * Checks how a machine identifier becomes a hardware key, and what the default device name and the
 * suggested root folders are. The identifier is normalised and then hashed, so spellings that
 * differ in case, outer braces or surrounding whitespace give the same key. The tests of
 * hardwareKey and defaultDeviceName compare against the values of the machine they run on.
 */
#include "platform/device_identity.h"

#include "support/environment.h"
#include "support/event_loop.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

TEST(HardwareKeyFor, IsTheDigestOfTheNormalisedIdentifier) {
    // SHA-256 of "pellomar-device:3f2504e0-4f89-11d3-9a0c-0305e82c3301".
    const QString expected =
        QStringLiteral("043605578672eb020c03de63464870657f0863a3e401a984bf1c4f9a8bdc4dcc");
    for (const char* identifier :
         {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}",
          "  {3f2504e0-4F89-11d3-9a0c-0305e82c3301}\n", "\t3F2504E0-4F89-11D3-9A0C-0305E82C3301 ",
          "{{3f2504e0-4f89-11d3-9a0c-0305e82c3301}}"}) {
        EXPECT_EQ(hardwareKeyFor(QString::fromUtf8(identifier)), expected) << identifier;
    }
}

// An identifier with nothing left after stripping whitespace and braces counts as none; hashing
// the empty rest would give all such machines the same key.
TEST(HardwareKeyFor, IsAbsentWithoutAnIdentifier) {
    EXPECT_EQ(hardwareKeyFor(std::nullopt), std::nullopt);
    for (const char* identifier : {"", "   ", "\n\t", "{}", " {} ", "{{}}"}) {
        EXPECT_EQ(hardwareKeyFor(QString::fromUtf8(identifier)), std::nullopt) << '"' << identifier << '"';
    }
}

TEST(HardwareKeyFor, Gives64LowerCaseHexDigitsAndTellsMachinesApart) {
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    QStringList keys;
    for (const char* identifier : {"a", "3d1219c7c4c5404aaa1f6d2a48adfda4", "ÄÖÜ machine", "{x}y{z}"}) {
        const auto key = hardwareKeyFor(QString::fromUtf8(identifier));
        ASSERT_TRUE(key) << identifier;
        EXPECT_TRUE(hex.match(*key).hasMatch()) << key->toStdString();
        EXPECT_FALSE(keys.contains(*key));
        keys.append(*key);
    }
    // Lower-casing has to cover the umlauts too, so an ASCII-only conversion would fail here.
    EXPECT_EQ(hardwareKeyFor(QStringLiteral("ÄÖÜ MACHINE")), hardwareKeyFor(QStringLiteral("äöü machine")));
}

TEST(HardwareKey, ComesFromTheMachineId) {
    QFile machineId(QStringLiteral("/etc/machine-id"));
    // On a system where the file cannot be read, the key has to be absent.
    if (!machineId.open(QIODevice::ReadOnly)) {
        EXPECT_EQ(await(hardwareKey()), std::nullopt);
        return;
    }
    EXPECT_EQ(await(hardwareKey()), hardwareKeyFor(QString::fromUtf8(machineId.readAll())));
}

TEST(DefaultDeviceName, IsTheHostName) {
    EXPECT_EQ(await(defaultDeviceName()), QSysInfo::machineHostName());
}

TEST(SuggestedRoots, BeginWithTheHomeFolder) {
    QTemporaryDir temp;
    ScopedEnvironment env;
    env.isolateUserFolders(temp.path());
    QStringList roots = suggestedRoots();
    ASSERT_FALSE(roots.isEmpty());
    EXPECT_EQ(roots.first(), temp.filePath(QStringLiteral("home")));
    // removeDuplicates returns how many entries it took out, so 0 means the list had no repeats.
    EXPECT_EQ(roots.removeDuplicates(), 0);
}

} // namespace
