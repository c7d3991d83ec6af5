/*
 * Tests the store that joins the settings files with a secret store holding the device token. Most
 * tests use a fake secret store whose value, failures and call counts they set and inspect, with
 * the user folders redirected into a temporary directory. The behaviour of the real keychain is
 * tested in a child process, because it depends on environment variables and may leave calls
 * pending; the parent prepares the environment, and the child checks results and times and reports
 * through its exit code.
 */
#include "settings/config_store.h"

#include "support/child_process.h"
#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_secret_store.h"
#include "support/private_bus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// Has to stay equal to the suite and test name of the child's TEST below, since it tells
// ChildProcess what to run.
const QString childTest = QStringLiteral("ConfigStoreChild.Role");

const AgentConfig paired{QStringLiteral("https://pellomar.example"), QStringLiteral("dev-1"),
                         QStringLiteral("Laptop"), QStringLiteral("Home"),
                         QStringList{QStringLiteral("/home/me")}};

// Gives each test its own user folders and fake secret store. Members are destroyed in reverse
// order, so the environment object goes before the folder its variables point into is removed.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    // Each call makes a new store over the same fake and the same folders, so two stores in one
    // test behave like two programs sharing one user's data.
    ConfigStore store() { return ConfigStore(secrets); }

    QTemporaryDir temp;
    ScopedEnvironment env;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
};

// Runs only as the child of the secret-store tests below: a store over the real system keychain,
// in an environment the parent prepared.
TEST(ConfigStoreChild, Role) {
    if (childRole().isEmpty()) {
        GTEST_SKIP() << "helper of the multi-process tests";
    }
    // The parent sets the limit; an unset variable would turn into 0 ms.
    const Milliseconds limit(qEnvironmentVariable("QB_TEST_LIMIT_MS").toLongLong());
    ConfigStore store(std::make_shared<KeychainSecretStore>(QStringLiteral("com.quillbox.test"), limit));
    // Something has to be stored first, or the check after clear() would pass without clear()
    // having done anything.
    store.settings().saveConfig(paired);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(await(store.readToken()), std::nullopt);
    // restart() returns the time so far and starts again from zero, so the read and the clear are
    // measured separately.
    const qint64 readTook = timer.restart();
    EXPECT_NO_THROW(await(store.clear()));
    const qint64 clearTook = timer.elapsed();
    EXPECT_EQ(store.settings().loadConfig(), std::nullopt);
    // The margin is for scheduling and start-up. With a limit of 1000 ms each call may take 2500
    // ms, still well below the 5 s after which the activated program of the last test ends.
    EXPECT_LE(readTook, limit.count() + 1500);
    EXPECT_LE(clearTook, limit.count() + 1500);
    std::printf("read took %lld ms, clear took %lld ms\n", static_cast<long long>(readTook),
                static_cast<long long>(clearTook));
    // The buffer has to be flushed by hand, because std::_Exit below does not flush it and the
    // parent looks for this text.
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("QB_TEST_PENDING_CALLS")) {
        // Keychain calls that never answered are still pending; leave without waiting for them.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
}

TEST_F(ConfigStoreTest, ConstructingTouchesNoFileAndSaveLoadUseTheSettingsFolder) {
    ConfigStore configStore = store();
    // Constructing a store must leave no trace on disk, so the folder is looked for before
    // anything is loaded or saved.
    EXPECT_FALSE(
        QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.quillbox")));
    EXPECT_EQ(configStore.settings().dir(), SettingsFiles::defaultDir());
    EXPECT_EQ(configStore.load(), std::nullopt);

    configStore.save(paired);
    EXPECT_TRUE(QFileInfo::exists(SettingsFiles::defaultDir() + QStringLiteral("/shared_preferences.json")));
    EXPECT_EQ(configStore.load(), paired);
    EXPECT_EQ(store().load(), paired) << "a second store sees what the first wrote";
}

TEST_F(ConfigStoreTest, ReadTokenPrefersTheTokenFile) {
    ConfigStore configStore = store();
    secrets->value = QStringLiteral("from-the-secret-store");
    EXPECT_EQ(await(configStore.readToken()), QStringLiteral("from-the-secret-store"));

    configStore.writeToken(QStringLiteral("from-the-file"));
    // The count starts over so that it covers just the next read; a token in the file must be
    // found without asking the secret store at all.
    secrets->reads = 0;
    EXPECT_EQ(await(configStore.readToken()), QStringLiteral("from-the-file"));
    EXPECT_EQ(secrets->reads, 0);
}

TEST_F(ConfigStoreTest, ATokenOnlyInTheSecretStoreMovesIntoTheTokenFile) {
    ConfigStore configStore = store();
    EXPECT_EQ(await(configStore.readToken()), std::nullopt);
    // Finding no token in either place must not leave a token file behind.
    EXPECT_FALSE(QFileInfo::exists(configStore.settings().keyFile()));

    secrets->value = QStringLiteral("qbt_stored");
    // An unreadable token file (another machine's) is replaced by the stored token.
    QDir().mkpath(configStore.settings().dir());
    QFile foreign(configStore.settings().keyFile());
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    // Sixty equal bytes were never produced by the protection, so they cannot be unprotected and
    // count as no token.
    foreign.write(QByteArray(60, '\x11'));
    foreign.close();

    EXPECT_EQ(await(configStore.readToken()), QStringLiteral("qbt_stored"));
    EXPECT_EQ(configStore.settings().readToken(), QStringLiteral("qbt_stored"))
        << "the background program reads it now";
    // Two reads so far, the empty one at the top and this one, both under the same key.
    EXPECT_EQ(secrets->keys, QStringList(2, QStringLiteral("qb.deviceToken")));

    EXPECT_EQ(await(configStore.readToken()), QStringLiteral("qbt_stored"));
    EXPECT_EQ(secrets->reads, 2) << "the second read came from the file";
}

TEST_F(ConfigStoreTest, AnEmptyStoredTokenIsNoToken) {
    ConfigStore configStore = store();
    secrets->value = QString();
    EXPECT_EQ(await(configStore.readToken()), std::nullopt);
    // An empty value must not be moved into the token file either, where it would look like a
    // stored token.
    EXPECT_FALSE(QFileInfo::exists(configStore.settings().keyFile()));
}

TEST_F(ConfigStoreTest, ASecretStoreThatRefusesToReadFailsReadToken) {
    ConfigStore configStore = store();
    secrets->readFailure =
        std::make_exception_ptr(SecretStoreError(QStringLiteral("The secret store failed: denied")));
    // A refusal differs from an absent token: it reaches the caller as an exception instead of
    // std::nullopt.
    EXPECT_THROW(await(configStore.readToken()), SecretStoreError);
}

TEST_F(ConfigStoreTest, ClearDeletesTheStoredTokenAndThePairing) {
    ConfigStore configStore = store();
    configStore.save(paired);
    configStore.writeToken(QStringLiteral("t"));
    secrets->value = QStringLiteral("t");

    await(configStore.clear());
    EXPECT_EQ(secrets->removes, 1);
    EXPECT_EQ(secrets->keys, QStringList{QStringLiteral("qb.deviceToken")});
    EXPECT_EQ(configStore.load(), std::nullopt);
    // This read falls back to the secret store once the file is gone, so it shows that both copies
    // of the token were removed.
    EXPECT_EQ(await(configStore.readToken()), std::nullopt);
}

TEST_F(ConfigStoreTest, ClearIgnoresTheSecretStoresOwnFailureOnly) {
    ConfigStore configStore = store();
    configStore.save(paired);
    configStore.writeToken(QStringLiteral("t"));

    secrets->removeFailure = std::make_exception_ptr(std::runtime_error("not the store's"));
    // The secret store is dealt with before the local files. An error that is not a
    // SecretStoreError therefore stops clear() while the pairing and the token file are still
    // whole.
    EXPECT_THROW(await(configStore.clear()), std::runtime_error);
    EXPECT_EQ(configStore.load(), paired) << "nothing else was done";
    EXPECT_EQ(configStore.settings().readToken(), QStringLiteral("t"));

    secrets->removeFailure =
        std::make_exception_ptr(SecretStoreError(QStringLiteral("The secret store failed")));
    // A SecretStoreError is swallowed, and the local pairing and token file are removed all the
    // same.
    await(configStore.clear());
    EXPECT_EQ(configStore.load(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(configStore.settings().keyFile()));
}

// The real keychain on a machine without a Secret Service (as on CI: no D-Bus session at all): a
// read gives no token, a delete is ignored, and neither waits.
TEST_F(ConfigStoreTest, WithoutASecretServiceReadGivesNothingAndClearStillWorks) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION"}) {
        // The desktop variables go as well as the bus address, since they could lead a keychain
        // library to another backend or let a bus be started.
        env.unset(name);
    }
    ChildProcess child(childTest, QStringLiteral("keychain"),
                       {{QStringLiteral("QB_TEST_LIMIT_MS"),
                         QString::number(KeychainSecretStore::defaultTimeLimit.count())}});
    ASSERT_TRUE(child.waitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(child.exitCode(), 0) << child.output().toStdString();
}

// A session bus whose Secret Service never comes up: the store gives up after its time limit.
TEST_F(ConfigStoreTest, ASecretServiceThatNeverAnswersIsGivenUpOn) {
    if (!PrivateBus::available()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // Activation starts a program that never claims the name and ends after 5 s.
    PrivateBus bus;
    bus.activatable(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/bin/sleep 5"));
    // The bus must be up before its address is read and handed on to the child.
    ASSERT_TRUE(bus.start());

    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"}) {
        env.unset(name);
    }
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    {
        // Pending calls are announced to the child so that it leaves at once through std::_Exit.
        // The inner block ends the child object before the bus it talks to.
        ChildProcess child(childTest, QStringLiteral("keychain"),
                           {{QStringLiteral("QB_TEST_LIMIT_MS"), QStringLiteral("1000")},
                            {QStringLiteral("QB_TEST_PENDING_CALLS"), QStringLiteral("1")}});
        ASSERT_TRUE(child.waitForExit(std::chrono::seconds(60)));
        const QByteArray output = child.output();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Both calls ended at the limit, before the bus itself gave up on the service.
        EXPECT_TRUE(output.contains("read took")) << output.toStdString();
    }
}

} // namespace
