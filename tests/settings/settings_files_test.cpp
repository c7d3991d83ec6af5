#include "settings/settings_files.h"

#include "settings/named_mutex.h"
#include "settings/protection.h"

#include "support/child_process.h"
#include "support/environment.h"
#include "support/fake_clock.h"
#include "support/files.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// Must match the suite and test name of the child's TEST below.
const QString childTest = QStringLiteral("SettingsFilesChild.Role");

// Stops waiting when the child has ended, since the file can no longer come. A failed ASSERT
// leaves just this helper and not the calling test, and needs the function to return void.
void waitForFile(const QString& path, ChildProcess& child) {
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && child.running() && waited.elapsed() < 30000) {
        QThread::msleep(2);
    }
    ASSERT_TRUE(QFileInfo::exists(path)) << child.output().toStdString();
}

// The content an endless writer stores with its n-th update.
std::string payloadFor(std::int64_t n) {
    // The letter follows from the number, so a file that mixes two updates is noticed: update 3
    // stores 200000 times 'd' and update 27 'b' again. The size makes each write long enough for a
    // kill to have a chance of landing inside it.
    return std::string(200000, static_cast<char>('a' + n % 26));
}

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    QString dir() const { return temp.filePath(QStringLiteral("config/com.quillbox/quillbox_agent")); }

    SettingsFiles files() {
        auto clock = std::make_shared<test::FakeClock>();
        clock->onBlockingSleep = [this](Milliseconds wait) {
            waits.push_back(wait.count());
            if (onSleep) {
                onSleep();
            }
        };
        return SettingsFiles(dir(), std::move(clock));
    }

    // Writes the bytes as they are, without merging or checking them, which is how the tests plant
    // damaged content.
    void writeSettings(const QByteArray& text) { writeFile(files().prefsFile(), text); }
    QByteArray settingsText() { return readFile(files().prefsFile()); }

    // For the tests where many writes meet: a folder in memory when the machine has one, so that
    // the flushes to disk do not make up the test's run time.
    QString busyDir() {
        if (!memoryTemp) {
            memoryTemp = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quillbox-test-XXXXXX"));
        }
        // Falls back to the ordinary settings folder where /dev/shm cannot be used: slower, but
        // with the same checks.
        return memoryTemp->isValid() ? memoryTemp->path() : dir();
    }

    // The signal files always go to the test's own temporary folder, even if the settings lie in
    // the folder in memory, so they are never taken for stray files among the settings.
    std::map<QString, QString> childEnvironment(const QString& name, const QString& settingsDir) const {
        return {{QStringLiteral("QB_TEST_DIR"), settingsDir},
                {QStringLiteral("QB_TEST_NAME"), name},
                {QStringLiteral("QB_TEST_SIGNALS"), temp.path()}};
    }

    QTemporaryDir temp;
    // Made on first use by busyDir(), and removed with the fixture.
    std::unique_ptr<QTemporaryDir> memoryTemp;
    ScopedEnvironment env;
    // Milliseconds of each wait between attempts; empty means that the first attempt settled the
    // matter.
    std::vector<std::int64_t> waits;
    std::function<void()> onSleep;
};

// Runs only as the child of the multi-process tests below.
TEST(SettingsFilesChild, Role) {
    const QString role = childRole();
    if (role.isEmpty()) {
        GTEST_SKIP() << "helper of the multi-process tests";
    }
    const SettingsFiles files(qEnvironmentVariable("QB_TEST_DIR"));
    const std::string name = qEnvironmentVariable("QB_TEST_NAME").toStdString();
    // The slash is added here, so file names can be appended directly.
    const QString signalFolder = qEnvironmentVariable("QB_TEST_SIGNALS") + QLatin1Char('/');
    auto touch = [&](const QString& file) { QFile(signalFolder + file).open(QIODevice::WriteOnly); };

    if (role == QLatin1String("writer")) {
        // 500 updates, each adding one key of this writer's own, started together with the other.
        touch(QStringLiteral("ready-") + QString::fromStdString(name));
        // Both writers announce themselves and then wait for one common signal. Otherwise the
        // first could be done before the second has started, and their updates would never meet.
        while (!QFileInfo::exists(signalFolder + QStringLiteral("go"))) {
            QThread::usleep(200);
        }
        for (int i = 1; i <= 500; ++i) {
            // Each update names a single new key, such as "a.17", so a key that is missing at the
            // end points to the update that was overwritten.
            files.update(Json{{name + "." + std::to_string(i), i}});
        }
    } else if (role == QLatin1String("endless")) {
        // Rewrites a large file until it is killed.
        for (std::int64_t n = 1;; ++n) {
            files.update(Json{{"n", n}, {"payload", payloadFor(n)}});
            // Signals after the third complete update, so the parent can count on a whole file
            // being there before it kills this process.
            if (n == 3) {
                touch(QStringLiteral("writing"));
            }
        }
    } else if (role == QLatin1String("hold")) {
        // In this role the name is the lock to take, whereas a writer uses it as the prefix of its
        // keys.
        NamedMutex::guard(qEnvironmentVariable("QB_TEST_NAME"), [&] {
            touch(QStringLiteral("holding"));
            QThread::sleep(120);
        });
    }
}

TEST_F(SettingsFilesTest, FoldersAndFileNames) {
    struct Case {
        const char* configHome; // nullptr: unset
        QString expected;
    };
    const QString home = temp.filePath(QStringLiteral("home"));
    // An unset, empty or relative XDG_CONFIG_HOME falls back to .config in the home folder; just
    // an absolute path is used. A relative one would make the settings depend on the folder a
    // program was started in.
    const Case cases[] = {
        {"/srv/cfg", QStringLiteral("/srv/cfg/com.quillbox/quillbox_agent")},
        {nullptr, home + QStringLiteral("/.config/com.quillbox/quillbox_agent")},
        {"", home + QStringLiteral("/.config/com.quillbox/quillbox_agent")},
        {"relative/cfg", home + QStringLiteral("/.config/com.quillbox/quillbox_agent")},
    };
    for (const Case& c : cases) {
        if (c.configHome) {
            env.set("XDG_CONFIG_HOME", QString::fromUtf8(c.configHome));
        } else {
            env.unset("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(SettingsFiles::defaultDir(), c.expected) << (c.configHome ? c.configHome : "(unset)");
    }
    // The names are only put together from the folder, which does not have to exist.
    const SettingsFiles files(QStringLiteral("/x/y"));
    EXPECT_EQ(files.prefsFile(), QStringLiteral("/x/y/shared_preferences.json"));
    EXPECT_EQ(files.keyFile(), QStringLiteral("/x/y/device_key.dat"));
    EXPECT_EQ(files.statusFile(), QStringLiteral("/x/y/service_status.json"));
}

TEST_F(SettingsFilesTest, AWriteMakesTheSettingsFolderPrivate) {
    const SettingsFiles settings = files();
    ASSERT_TRUE(QDir().mkpath(dir()));
    // The folder starts out readable by everybody, so the test shows that a write tightens an
    // existing folder and not just one it makes itself.
    ASSERT_EQ(::chmod(QFile::encodeName(dir()).constData(), 0755), 0);
    settings.update(Json{{"qb.paused", true}});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFilesTest, UpdateMergesIntoTheWholeObjectAndKeepsWhatItDoesNotName) {
    const SettingsFiles settings = files();
    settings.update(Json{{"qb.paused", true}});
    // The first write makes the private folder and a compact file that only the user can read.
    EXPECT_EQ(settingsText(), R"({"qb.paused":true})");
    // 0x0077 selects the rights of the group and of others in Qt's permission digits. Both folder
    // levels and the file are checked, since an open parent would let others see into it.
    EXPECT_EQ(QFileInfo(dir()).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(QFileInfo(dir()).absolutePath()).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(settings.prefsFile()).permissions() & 0x0077, 0);

    writeSettings(R"({"qb.rootVolumes":{"a":["x"]},"qb.paused":true,"other.app":"ünï"})");
    // A null value removes its key, and for a key that is not there, like "gone", it does nothing.
    // Changed keys keep their place and new ones go to the end, so the exact text can be compared.
    settings.update(
        Json{{"qb.paused", false}, {"qb.serverUrl", "https://s"}, {"other.app", nullptr}, {"gone", nullptr}});
    EXPECT_EQ(settingsText(),
              R"({"qb.rootVolumes":{"a":["x"]},"qb.paused":false,"qb.serverUrl":"https://s"})");
    EXPECT_FALSE(QFileInfo::exists(settings.prefsFile() + QStringLiteral(".tmp")));
}

TEST_F(SettingsFilesTest, SaveAndLoadConfig) {
    const SettingsFiles settings = files();
    // Keys that are not part of the configuration are put in first; saving must leave them in the
    // file, in front of the keys it adds.
    writeSettings(R"({"qb.rootVolumes":["v1"],"qb.serviceInstalled":"0.3.6|/opt/q"})");
    // The last two values are allowMobileData and paused, set differently so that a mix-up would
    // show.
    const AgentConfig config{QStringLiteral("https://pellomar.example"),
                             QStringLiteral("dev-1"),
                             QString(),
                             QStringLiteral("Home ✓"),
                             QStringList{QStringLiteral("/home/me/Docs"), QStringLiteral("/media/me/USB")},
                             true,
                             false};
    settings.saveConfig(config);
    EXPECT_EQ(
        settingsText(),
        R"({"qb.rootVolumes":["v1"],"qb.serviceInstalled":"0.3.6|/opt/q","qb.serverUrl":"https://pellomar.example",)"
        R"("qb.deviceId":"dev-1","qb.deviceName":"","qb.workspaceName":"Home ✓",)"
        R"("qb.roots":["/home/me/Docs","/media/me/USB"],"qb.allowMobileData":true,"qb.paused":false})");
    EXPECT_EQ(settings.loadConfig(), config);
}

TEST_F(SettingsFilesTest, APauseKeepsItsEndBesideTheFlag) {
    const SettingsFiles settings = files();
    AgentConfig config;
    config.serverUrl = QStringLiteral("https://pellomar.example");
    config.deviceId = QStringLiteral("dev-1");
    config.paused = true;
    config.pausedUntil = QDateTime::fromString(QStringLiteral("2027-01-04T14:30:00Z"), Qt::ISODate);
    settings.saveConfig(config);
    EXPECT_TRUE(settingsText().contains(R"("qb.paused":true,"qb.pausedUntil":"2027-01-04T14:30:00Z")"));
    EXPECT_EQ(settings.loadConfig(), config);

    config.paused = false; // resumed: the end goes with the flag
    settings.saveConfig(config);
    EXPECT_FALSE(settingsText().contains("qb.pausedUntil"));
    config.pausedUntil.reset();
    EXPECT_EQ(settings.loadConfig(), config);

    // Files of older versions have no end, and a text that is no moment is none: paused until
    // resumed, never resumed by a guess.
    const char* const stored[] = {
        R"({"qb.serverUrl":"https://p.example","qb.deviceId":"d","qb.paused":true})",
        R"({"qb.serverUrl":"https://p.example","qb.deviceId":"d","qb.paused":true,"qb.pausedUntil":"soon"})",
    };
    for (const char* text : stored) {
        writeSettings(text);
        const std::optional<AgentConfig> loaded = settings.loadConfig();
        ASSERT_TRUE(loaded) << text;
        EXPECT_TRUE(loaded->paused) << text;
        EXPECT_FALSE(loaded->pausedUntil) << text;
    }
}

TEST_F(SettingsFilesTest, ShareOptionsAreKeptBesideTheRoots) {
    const SettingsFiles settings = files();
    AgentConfig config{QStringLiteral("https://s"), QStringLiteral("d")};
    config.roots = {QStringLiteral("/home/me/Docs"), QStringLiteral("/home/me/Code")};
    config.shares[QStringLiteral("/home/me/Code")] = {
        {QStringLiteral("node_modules/"), QStringLiteral("!keep.me")}, true};
    config.shares[QStringLiteral("/home/me/Docs")] = {}; // the default leaves no entry
    settings.saveConfig(config);
    EXPECT_EQ(
        settingsText(),
        R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.deviceName":"","qb.workspaceName":"",)"
        R"("qb.roots":["/home/me/Docs","/home/me/Code"],"qb.allowMobileData":false,"qb.paused":false,)"
        R"("qb.shareOptions":{"/home/me/Code":{"excluded":["node_modules/","!keep.me"],"readOnly":true}}})");
    config.shares.remove(QStringLiteral("/home/me/Docs"));
    EXPECT_EQ(settings.loadConfig(), config);

    // A folder no longer shared takes its options with it; with none left the key goes.
    const auto written = settings.updateConfig([](AgentConfig& stored) { stored.roots.removeLast(); });
    ASSERT_TRUE(written);
    EXPECT_TRUE(settings.loadConfig()->shares.isEmpty());
    EXPECT_FALSE(settings.read().contains("qb.shareOptions"));
}

TEST_F(SettingsFilesTest, ShareOptionsReadTolerantlyAndCheckTypes) {
    struct Case {
        const char* options;
        SharesByRoot expected;
        const char* error = nullptr;
    };
    const QString root = QStringLiteral("/r");
    const Case cases[] = {
        {"null", {}},
        {R"({"/r":null,"/elsewhere":{"readOnly":true}})", {}}, // not shared: dropped
        {R"({"/r":{}})", {}},
        {R"({"/r":{"readOnly":true,"excluded":null,"later":1}})", {{root, {{}, true}}}},
        {R"({"/r":{"excluded":["*.tmp"]}})", {{root, {{QStringLiteral("*.tmp")}, false}}}},
        {R"(["/r"])", {}, R"(Invalid settings: "qb.shareOptions" must be an object)"},
        {R"({"/r":true})", {}, R"(Invalid settings: "qb.shareOptions" must hold an object for each folder)"},
        {R"({"/r":{"excluded":"*.tmp"}})",
         {},
         R"(Invalid settings: "qb.shareOptions./r.excluded" must be an array of strings)"},
        {R"({"/r":{"readOnly":"yes"}})",
         {},
         R"(Invalid settings: "qb.shareOptions./r.readOnly" must be a boolean)"},
    };
    const SettingsFiles settings = files();
    for (const Case& c : cases) {
        writeSettings(
            QByteArray(
                R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.roots":["/r"],"qb.shareOptions":)") +
            c.options + "}");
        if (c.error) {
            try {
                settings.loadConfig();
                ADD_FAILURE() << "no error for " << c.options;
            } catch (const TypeError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        } else {
            EXPECT_EQ(settings.loadConfig()->shares, c.expected) << c.options;
        }
    }
}

TEST_F(SettingsFilesTest, LoadConfigNeedsServerAndDeviceAndChecksTypes) {
    // A case with an error text expects a TypeError, and its expected value is then not looked at.
    struct Case {
        const char* settings;
        std::optional<AgentConfig> expected;
        const char* error = nullptr;
    };
    const AgentConfig minimal{QStringLiteral("https://s"), QStringLiteral("d")};
    // Server and device decide whether there is a pairing at all: if either is missing or no
    // string, the result is no configuration and no error. For the other keys null means the
    // default, and a wrong type is an error that names the key, since a "false" in quotes taken
    // for a boolean could unpause the device.
    const Case cases[] = {
        {"", std::nullopt},
        {R"({"qb.serverUrl":"https://s"})", std::nullopt},
        {R"({"qb.deviceId":"d"})", std::nullopt},
        {R"({"qb.serverUrl":7,"qb.deviceId":"d"})", std::nullopt},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":null})", std::nullopt},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d"})", minimal},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.deviceName":null,"qb.workspaceName":null,)"
         R"("qb.roots":null,"qb.allowMobileData":null,"qb.paused":null})",
         minimal},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.deviceName":3})", std::nullopt,
         R"(Invalid settings: "qb.deviceName" must be a string)"},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.workspaceName":false})", std::nullopt,
         R"(Invalid settings: "qb.workspaceName" must be a string)"},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.paused":"false"})", std::nullopt,
         R"(Invalid settings: "qb.paused" must be a boolean)"},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.allowMobileData":1})", std::nullopt,
         R"(Invalid settings: "qb.allowMobileData" must be a boolean)"},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.roots":"/home"})", std::nullopt,
         R"(Invalid settings: "qb.roots" must be an array of strings)"},
        {R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.roots":["/home",1]})", std::nullopt,
         R"(Invalid settings: "qb.roots" must be an array of strings)"},
    };
    const SettingsFiles settings = files();
    for (const Case& c : cases) {
        writeSettings(c.settings);
        if (c.error) {
            try {
                settings.loadConfig();
                ADD_FAILURE() << "no error for " << c.settings;
            } catch (const TypeError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        } else {
            EXPECT_EQ(settings.loadConfig(), c.expected) << c.settings;
        }
    }
}

TEST_F(SettingsFilesTest, ReadGivesEmptyForNoFileAndBlankFile) {
    const SettingsFiles settings = files();
    EXPECT_EQ(settings.read(), Json::object());
    EXPECT_TRUE(waits.empty());

    writeSettings(" \n\t ");
    EXPECT_EQ(settings.read(), Json::object());
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(settings.damagedNotice(), std::nullopt);
}

// A damaged settings file is never read as "not paired" and never written over: it is renamed out
// of the way first, and the settings that start over name it until the device is paired again.
TEST_F(SettingsFilesTest, ADamagedFileIsSetAsideAndNamedUntilPairedAgain) {
    // Nested too deep to be written back without exhausting the stack.
    const QByteArray deep = R"({"x":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    // Far beyond any settings: refused at once, without waiting and without being read whole.
    const QByteArray huge = R"({"qb.deviceName":")" + QByteArray(3 * 1024 * 1024, 'a') + R"("})";
    const struct {
        const char* what;
        QByteArray bytes;
        std::size_t waits;
    } cases[] = {
        {"truncated", R"({"qb.serverUrl":"https://s","qb.deviceId":"d","qb.pau)", 2},
        {"a number out of range", R"({"qb.count":1e400})", 2},
        {"nested too deep", deep, 2},
        {"not UTF-8", "{\"qb.deviceName\":\"\xff\xfe\"}", 2},
        {"over 1 MiB", huge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsFiles settings = files();
        for (const QString& old : QDir(dir()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files)) {
            QFile::remove(QDir(dir()).filePath(old));
        }
        waits.clear();
        writeSettings(c.bytes);

        const Json read = settings.read();
        EXPECT_EQ(waits.size(), c.waits);
        const QStringList aside =
            QDir(dir()).entryList({QStringLiteral("shared_preferences.json.damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(u',').toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^shared_preferences\.json\.damaged-\d{8}T\d{6}Z$)"))
                        .match(aside[0])
                        .hasMatch())
            << aside[0].toStdString();
        const QString asidePath = QDir(dir()).filePath(aside[0]);
        EXPECT_EQ(readFile(asidePath), c.bytes) << "kept as it was";
        EXPECT_EQ(read, Json({{"qb.damagedSettings", asidePath.toStdString()}}));
        EXPECT_EQ(settings.loadConfig(), std::nullopt);
        EXPECT_EQ(settings.damagedNotice(),
                  QStringLiteral("The settings file was damaged and was set aside as ") + asidePath +
                      QStringLiteral("; pair again"));

        // Read again (another program, the next poll): nothing more is set aside.
        EXPECT_EQ(settings.read(), read);
        EXPECT_EQ(QDir(dir()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).size(), 1);

        // Other writes keep the notice; pairing again ends it.
        settings.update(Json{{"qb.paused", true}});
        EXPECT_TRUE(settings.damagedNotice().has_value());
        AgentConfig config;
        config.serverUrl = QStringLiteral("https://s");
        config.deviceId = QStringLiteral("d");
        settings.saveConfig(config);
        EXPECT_EQ(settings.damagedNotice(), std::nullopt);
        EXPECT_EQ(settings.loadConfig()->deviceId, QStringLiteral("d"));
        EXPECT_EQ(readFile(asidePath), c.bytes);
    }
}

// An update that meets a damaged file sets it aside before it writes anything.
TEST_F(SettingsFilesTest, AnUpdateSetsADamagedFileAsideBeforeWriting) {
    const SettingsFiles settings = files();
    const QByteArray damaged = R"({"qb.serverUrl":"https://s","qb.dev)";
    writeSettings(damaged);
    settings.update(Json{{"qb.startAtLogin", false}});
    const QStringList aside = QDir(dir()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(QDir(dir()).filePath(aside[0])), damaged);
    const Json now = settings.read();
    EXPECT_EQ(now.value("qb.startAtLogin", true), false);
    EXPECT_TRUE(now.contains("qb.damagedSettings"));
    settings.clearPairing();
    EXPECT_EQ(settings.damagedNotice(), std::nullopt);
}

TEST_F(SettingsFilesTest, ReadRetriesThroughAFileBeingReplaced) {
    const SettingsFiles settings = files();
    // Cut off in the middle of a key, as a reader would find a file that another program is still
    // writing in place.
    writeSettings(R"({"qb.serverUrl":"https://s","qb.dev)");
    // Another program finishes its write while this one waits between attempts.
    onSleep = [this] { writeSettings(R"({"qb.serverUrl":"https://s","qb.deviceId":"d"})"); };
    EXPECT_EQ(settings.read(), Json::parse(R"({"qb.serverUrl":"https://s","qb.deviceId":"d"})"));
    // The first attempt meets the cut text, the replaced sleep stores the whole one, and the
    // second attempt succeeds: one wait and not two.
    EXPECT_EQ(waits.size(), 1u);
}

TEST_F(SettingsFilesTest, ReadRaisesWhatRetryingCannotFix) {
    const SettingsFiles settings = files();

    writeSettings(R"(["qb.paused"])");
    try {
        settings.read();
        ADD_FAILURE() << "an array was taken for settings";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Invalid settings: the settings file must hold a JSON object");
    }
    EXPECT_TRUE(waits.empty()) << "no retry for a wrong shape";

    // Cannot be read at all (a folder where the file should be): raised after three attempts, and
    // an update that needs the read fails the same way without writing anything.
    waits.clear();
    ASSERT_TRUE(QFile::remove(settings.prefsFile()));
    ASSERT_TRUE(QDir().mkpath(settings.prefsFile()));
    try {
        settings.read();
        ADD_FAILURE() << "read a folder";
    } catch (const FileSystemError& e) {
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith(QStringLiteral("Could not read the settings file: ") +
                                                   settings.prefsFile() + QStringLiteral(": ")))
            << e.what();
    }
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_THROW(settings.update(Json{{"qb.paused", true}}), FileSystemError);
    EXPECT_FALSE(QFileInfo::exists(settings.prefsFile() + QStringLiteral(".tmp")));
}

// Temporary files that a crash left behind (of this version's unique names or of the plain
// ".tmp" name of earlier ones) are ignored and cleared by a later write once they are old; a
// fresh one may be another writer's and stays.
TEST_F(SettingsFilesTest, StrayTemporaryFilesFromACrashAreIgnoredAndCleared) {
    const SettingsFiles settings = files();
    writeSettings(R"({"qb.paused":true})");
    const QString oldPlain = settings.prefsFile() + QStringLiteral(".tmp");
    const QString oldUnique = settings.prefsFile() + QStringLiteral(".a1b2c3.tmp");
    const QString fresh = settings.prefsFile() + QStringLiteral(".zz9zz9.tmp");
    for (const QString& stray : {oldPlain, oldUnique, fresh}) {
        // The strays hold cut-off JSON with another value, so a read that picked one up would show
        // it.
        writeFile(stray, R"({"qb.paused":fa)");
    }
    const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& stray : {oldPlain, oldUnique}) {
        QFile file(stray);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Age is judged by the modification time, so setting it back an hour makes these two look
        // abandoned without any waiting.
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(settings.read(), Json::parse(R"({"qb.paused":true})"));
    settings.update(Json{{"qb.deviceId", "d"}});
    EXPECT_EQ(settingsText(), R"({"qb.paused":true,"qb.deviceId":"d"})");
    EXPECT_FALSE(QFileInfo::exists(oldPlain));
    EXPECT_FALSE(QFileInfo::exists(oldUnique));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files),
              QStringList({QStringLiteral("shared_preferences.json"),
                           QStringLiteral("shared_preferences.json.zz9zz9.tmp")}));
    EXPECT_EQ(QFileInfo(settings.prefsFile()).permissions() & 0x0077, 0);
}

// updateConfig changes the configuration as stored at that moment, whatever was read before, and
// keeps every other key; it writes nothing while the device is not paired.
TEST_F(SettingsFilesTest, UpdateConfigEditsWhatIsStoredNow) {
    const SettingsFiles settings = files();
    // Without a pairing the edit has nothing to work on: the result is empty, and not even the
    // file is made.
    EXPECT_EQ(settings.updateConfig([](AgentConfig& config) { config.paused = true; }), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(settings.prefsFile()));

    settings.saveConfig(AgentConfig{QStringLiteral("https://s"), QStringLiteral("d"),
                                    QStringLiteral("Laptop"), QStringLiteral("Home"),
                                    QStringList{QStringLiteral("/a")}});
    // A copy that goes stale with the next line. If updateConfig worked from such a copy, "/b"
    // would be lost; the expected roots are a, b and c.
    const AgentConfig readEarlier = *settings.loadConfig();
    settings.update(Json{{"qb.roots", Json::array({"/a", "/b"})}, {"other.app", 1}});

    const auto written = settings.updateConfig([](AgentConfig& config) {
        config.roots.append(QStringLiteral("/c"));
        config.paused = true;
    });
    ASSERT_TRUE(written);
    EXPECT_EQ(written->roots,
              QStringList({QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
    // The returned configuration must be the one stored, so that callers can use it without
    // loading again.
    EXPECT_EQ(settings.loadConfig(), written);
    EXPECT_NE(readEarlier.roots, written->roots);
    EXPECT_EQ(settings.read()["other.app"], 1);
}

TEST_F(SettingsFilesTest, TwoProcessesUpdatingAtOnceLoseNoKey) {
    const QString settingsDir = busyDir();
    ChildProcess a(childTest, QStringLiteral("writer"), childEnvironment(QStringLiteral("a"), settingsDir));
    ChildProcess b(childTest, QStringLiteral("writer"), childEnvironment(QStringLiteral("b"), settingsDir));
    waitForFile(temp.filePath(QStringLiteral("ready-a")), a);
    waitForFile(temp.filePath(QStringLiteral("ready-b")), b);
    writeFile(temp.filePath(QStringLiteral("go")), "");

    // Meanwhile this process reads without a lock, as the window program does.
    const auto clock = std::make_shared<test::FakeClock>();
    clock->onBlockingSleep = [this](Milliseconds wait) { waits.push_back(wait.count()); };
    const SettingsFiles settings(settingsDir, clock);
    std::size_t reads = 0;
    std::size_t seen = 0;
    while (a.running() || b.running()) {
        const Json current = settings.read();
        EXPECT_GE(current.size(), seen) << "a reader saw keys vanish";
        seen = current.size();
        ++reads;
        QThread::msleep(1);
    }
    ASSERT_EQ(a.exitCode(), 0) << a.output().toStdString();
    ASSERT_EQ(b.exitCode(), 0) << b.output().toStdString();
    EXPECT_TRUE(waits.empty()) << "a reader never met a half-written file";
    EXPECT_GT(reads, 0u);

    const Json result = settings.read();
    EXPECT_EQ(result.size(), 1000u);
    for (int i = 1; i <= 500; ++i) {
        for (const char* writer : {"a", "b"}) {
            const std::string key = std::string(writer) + "." + std::to_string(i);
            EXPECT_EQ(result.value(key, Json()), i) << key;
        }
    }
}

TEST_F(SettingsFilesTest, AWriterKilledMidWriteLeavesAWholeReadableFile) {
    const SettingsFiles settings = files();
    const auto environment = childEnvironment(QStringLiteral("w"), dir());
    for (int round = 0; round < 5; ++round) {
        // The signal of the round before would otherwise end the wait at once, before the new
        // writer has written anything.
        QFile::remove(temp.filePath(QStringLiteral("writing")));
        ChildProcess writer(childTest, QStringLiteral("endless"), environment);
        waitForFile(temp.filePath(QStringLiteral("writing")), writer);
        // Waits 0, 7, 14, 21 and 28 ms in the five rounds, so the kills land at different points
        // of the endless rewriting.
        QThread::msleep(static_cast<unsigned long>(7 * round));
        writer.kill();

        const Json result = settings.read();
        ASSERT_TRUE(result.contains("n")) << "round " << round;
        // The number and the payload come from one update, so they must fit together whichever
        // update was the last to finish.
        EXPECT_EQ(result["payload"].get<std::string>(), payloadFor(result["n"].get<std::int64_t>()));
        EXPECT_TRUE(waits.empty());
    }
    // The killed writers may have held the lock or left temporary files; neither may stop a later
    // update.
    settings.update(Json{{"qb.paused", true}});
    EXPECT_EQ(settings.read()["qb.paused"], true);
}

TEST_F(SettingsFilesTest, AnUpdateGoesAheadWhenTheLockHolderHangsOrDied) {
    const SettingsFiles settings = files();
    // The name given to the child is the lock that updates take, so the holder really stands in
    // their way.
    const auto environment = childEnvironment(QStringLiteral("QuillboxSettings"), dir());
    {
        ChildProcess holder(childTest, QStringLiteral("hold"), environment);
        waitForFile(temp.filePath(QStringLiteral("holding")), holder);
        QElapsedTimer timer;
        timer.start();
        settings.update(Json{{"qb.paused", true}});
        // The wait ends after maxWait and the update is then written without the lock: a hung
        // program can delay the settings but not block them. 50 ms are allowed for timer rounding.
        EXPECT_GE(timer.elapsed(), NamedMutex::maxWait.count() - 50) << "waited for the holder first";
        EXPECT_EQ(settings.read()["qb.paused"], true);

        holder.kill();
        timer.restart();
        settings.update(Json{{"qb.paused", false}});
        EXPECT_LT(timer.elapsed(), NamedMutex::maxWait.count()) << "a dead holder blocks nobody";
        EXPECT_EQ(settings.read()["qb.paused"], false);
    }
}

TEST_F(SettingsFilesTest, TokenRoundTripInAPrivateFile) {
    const SettingsFiles settings = files();
    EXPECT_EQ(settings.readToken(), std::nullopt);
    settings.writeToken(QStringLiteral("qbt_sëcret-token"));
    EXPECT_EQ(settings.readToken(), QStringLiteral("qbt_sëcret-token"));
    // Looks for the part before the first letter outside ASCII, so the result does not depend on
    // how that letter is encoded.
    EXPECT_FALSE(readFile(settings.keyFile()).contains("qbt_s")) << "the token is not stored in the clear";
    EXPECT_EQ(QFileInfo(settings.keyFile()).permissions() & 0x0077, 0);
    settings.writeToken(QStringLiteral("second"));
    EXPECT_EQ(settings.readToken(), QStringLiteral("second"));
}

TEST_F(SettingsFilesTest, UnusableTokenFilesReadAsNoToken) {
    const SettingsFiles settings = files();
    settings.writeToken(QStringLiteral("qbt_token"));
    const QByteArray good = readFile(settings.keyFile());

    QByteArray tampered = good;
    // Flips a single bit of the next-to-last byte and leaves the length as it is, so it takes the
    // integrity check to notice the change.
    tampered[tampered.size() - 2] = static_cast<char>(tampered[tampered.size() - 2] ^ 0x20);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The first four cannot be unprotected. The last two can, but hold nothing usable: an empty
    // token, and 0xC3 followed by a byte that cannot continue a UTF-8 sequence.
    const Case cases[] = {
        {"tampered", tampered},
        {"truncated", good.left(good.size() / 2)},
        {"empty file", QByteArray()},
        {"plain text", QByteArray("qbt_token")},
        {"an empty token", protectForUser(QByteArray())},
        {"not UTF-8", protectForUser(QByteArray("\xc3\x28"))},
    };
    for (const Case& c : cases) {
        writeFile(settings.keyFile(), c.bytes);
        EXPECT_EQ(settings.readToken(), std::nullopt) << c.what;
    }

    // Protected under another user key, as a settings folder copied from elsewhere would be.
    writeFile(settings.keyFile(), good);
    // Makes sure that the bytes are still good, so the missing token after the next step can only
    // come from the other user key.
    ASSERT_EQ(settings.readToken(), QStringLiteral("qbt_token"));
    env.set("XDG_DATA_HOME", temp.filePath(QStringLiteral("another-user-data")));
    EXPECT_EQ(settings.readToken(), std::nullopt);

    // A folder where the file should be.
    ASSERT_TRUE(QFile::remove(settings.keyFile()));
    // Even a token file that cannot be read at all gives no token and no exception, unlike the
    // settings file in the same state.
    ASSERT_TRUE(QDir().mkpath(settings.keyFile()));
    EXPECT_EQ(settings.readToken(), std::nullopt);
}

TEST_F(SettingsFilesTest, AFailedTokenWriteKeepsTheOldToken) {
    const SettingsFiles settings = files();
    settings.writeToken(QStringLiteral("old"));
    // The user key is damaged, so protecting fails.
    writeFile(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/com.quillbox/user.key"), "short");
    // Protecting has to come before the file is touched, so its failure leaves the stored bytes in
    // place.
    EXPECT_THROW(settings.writeToken(QStringLiteral("new")), DpapiException);
    EXPECT_FALSE(QFileInfo::exists(settings.keyFile() + QStringLiteral(".tmp")));
    // With the user key damaged, the check looks at the file's bytes and does not read the token
    // back.
    EXPECT_FALSE(readFile(settings.keyFile()).isEmpty());
}

TEST_F(SettingsFilesTest, ClearPairingRemovesThePairingKeysAndTheTokenOnly) {
    const SettingsFiles settings = files();
    writeSettings(R"({"qb.serviceInstalled":"0.3.6|/usr/bin/quillbox_service","qb.serverUrl":"https://s",)"
                  R"("qb.deviceId":"d","qb.deviceName":"n","qb.workspaceName":"w","qb.roots":["/r"],)"
                  R"("qb.allowMobileData":true,"qb.paused":true,"qb.shareOptions":{"/r":{"readOnly":true}},)"
                  R"("qb.rootVolumes":{"/r":"u"},)"
                  R"("qb.knownVolumes":["u"],"other.app":{"keep":1}})");
    settings.writeToken(QStringLiteral("t"));
    settings.clearPairing();
    EXPECT_EQ(settingsText(),
              R"({"qb.serviceInstalled":"0.3.6|/usr/bin/quillbox_service","other.app":{"keep":1}})");
    EXPECT_FALSE(QFileInfo::exists(settings.keyFile()));
    EXPECT_EQ(settings.loadConfig(), std::nullopt);

    settings.clearPairing(); // nothing left to clear is fine
    EXPECT_EQ(settingsText(),
              R"({"qb.serviceInstalled":"0.3.6|/usr/bin/quillbox_service","other.app":{"keep":1}})");
}

TEST_F(SettingsFilesTest, KnownVolumes) {
    const SettingsFiles settings = files();
    // Never recorded, or recorded as null, differs from an empty list: the caller gets
    // std::nullopt.
    EXPECT_EQ(settings.knownVolumes(), std::nullopt);
    writeSettings(R"({"qb.knownVolumes":null})");
    EXPECT_EQ(settings.knownVolumes(), std::nullopt);

    writeSettings(R"({"qb.knownVolumes":["B","C","B"],"x":1})");
    EXPECT_EQ(settings.knownVolumes(), (QStringList{"B", "C"}));
    // Adding keeps the stored order, drops duplicates on both sides and appends what is new: B, C,
    // B plus A, B, A gives B, C, A. The key keeps its place in the file.
    settings.addKnownVolumes({"A", "B", "A"});
    EXPECT_EQ(settingsText(), R"({"qb.knownVolumes":["B","C","A"],"x":1})");

    writeSettings(R"({"x":1})");
    settings.addKnownVolumes({"2f1c-77aa"});
    EXPECT_EQ(settingsText(), R"({"x":1,"qb.knownVolumes":["2f1c-77aa"]})");

    writeSettings(R"({"qb.knownVolumes":"B"})");
    EXPECT_THROW(settings.knownVolumes(), TypeError);
    // A value of the wrong type raises an error and is not replaced by a new list, so the file
    // stays as it was.
    EXPECT_THROW(settings.addKnownVolumes({"A"}), TypeError);
    EXPECT_EQ(settingsText(), R"({"qb.knownVolumes":"B"})");
}

} // namespace
