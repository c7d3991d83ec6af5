#include "platform/background_supervisor.h"

#include "platform/external_program.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// Records what the supervisor asks of the operating system and answers as told.
class FakeAutostart final : public Autostart {
public:
    // With fail, registering returns false, while raise throws. Unregistering has no return value,
    // so there fail behaves like succeed.
    enum class Outcome { succeed, fail, raise };

    QCoro::Task<bool> registerProgram(QString programPath) override {
        // Recorded before the outcome is looked at, so attempts that fail or throw are counted
        // too.
        registered.append(programPath);
        if (outcome == Outcome::raise) {
            // Thrown inside a coroutine, so the error is kept in the task and comes out where the
            // task is awaited.
            throw ProgramError(QStringLiteral("Could not run reg: not found"));
        }
        co_return outcome == Outcome::succeed;
    }
    QCoro::Task<void> unregisterProgram() override {
        ++unregistered;
        if (outcome == Outcome::raise) {
            throw ProgramError(QStringLiteral("Could not run reg: not found"));
        }
        // Makes this function a coroutine, which is what lets the compiler build the returned
        // Task.
        co_return;
    }

    // Read on each call, so a test may change it between two calls on the same supervisor.
    Outcome outcome = Outcome::succeed;
    QStringList registered;
    int unregistered = 0;
};

class BackgroundSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with paths
        // built from an invalid folder.
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    // Built anew on each call over the same folder, so tests write through one object and read
    // through another.
    SettingsFiles settings() const { return SettingsFiles(temp.filePath(QStringLiteral("settings"))); }

    BackgroundSupervisor supervisor(const QString& exe = QStringLiteral("/opt/quillbox/quillbox_service")) {
        return BackgroundSupervisor(settings(), exe, autostart);
    }

    // The stored marker, or null.
    Json storedMarker() const { return settings().read().value(BackgroundSupervisor::markerKey, Json()); }

    // Declared before env and therefore destroyed after it: the folder outlives the environment
    // that points into it.
    QTemporaryDir temp;
    ScopedEnvironment env;
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
};

} // namespace

TEST_F(BackgroundSupervisorTest, TheServiceProgramIsLookedForBesideThisProgram) {
    const QString folder = temp.filePath(QStringLiteral("app"));
    QDir().mkpath(folder);
    EXPECT_EQ(BackgroundSupervisor::serviceExe(folder),
              QDir::toNativeSeparators(folder + QLatin1Char('/') + serviceProgramName()));
    EXPECT_FALSE(BackgroundSupervisor::available(folder));

    // A folder with the program's name tells a check for mere existence apart from a check for a
    // file.
    QDir().mkpath(folder + QLatin1Char('/') + serviceProgramName());
    EXPECT_FALSE(BackgroundSupervisor::available(folder)) << "a folder of that name is no program";
    // Frees the name again, since a file cannot be written where a folder stands.
    QDir(folder).rmdir(serviceProgramName());

    writeFile(folder + QLatin1Char('/') + serviceProgramName(), "program");
    EXPECT_TRUE(BackgroundSupervisor::available(folder));

    // canonicalFilePath resolves symbolic links, so the expected folder is the real one even if
    // the program was reached through a link.
    EXPECT_EQ(BackgroundSupervisor::programFolder(),
              QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    EXPECT_EQ(BackgroundSupervisor::serviceExe(),
              BackgroundSupervisor::serviceExe(BackgroundSupervisor::programFolder()));
}

TEST_F(BackgroundSupervisorTest, InstallRegistersOnlyWhenTheMarkerIsNotThisVersionAndPath) {
    const QString exe = QStringLiteral("/opt/quillbox/quillbox_service");
    // Version and path joined by a bar. The version is written out here, so this text has to
    // follow when the expected version changes.
    const std::string marker = "0.3.6|/opt/quillbox/quillbox_service";
    const std::pair<const char*, Json> stored[] = {
        {"no marker", Json()},
        {"an older version", "0.3.5|/opt/quillbox/quillbox_service"},
        {"a moved folder", "0.3.6|/home/me/old/quillbox_service"},
        {"not a text", 36},
        {"this version and path", marker},
    };
    for (const auto& [what, value] : stored) {
        SCOPED_TRACE(what);
        Json setup = Json::object();
        // An unrelated key goes in with the marker, to show that install changes its own entry and
        // keeps the rest.
        setup["other.key"] = "kept";
        // In the first case the value is null, which is also what storedMarker gives for an absent
        // key.
        setup[BackgroundSupervisor::markerKey] = value;
        settings().update(setup);
        // The fake lives for the whole test, so paths recorded in the previous case would
        // otherwise count in this one.
        autostart->registered.clear();

        auto background = supervisor(exe);
        EXPECT_EQ(background.installedMarker().toStdString(), marker);
        await(background.install());

        // True in the last case alone. The older version, the other folder and the number 36 all
        // differ from the marker and lead to a registration.
        const bool current = value == Json(marker);
        EXPECT_EQ(autostart->registered, current ? QStringList() : QStringList{exe});
        EXPECT_EQ(storedMarker(), Json(marker));
        EXPECT_EQ(settings().read().value("other.key", Json()), Json("kept"));

        await(background.install());
        EXPECT_EQ(autostart->registered.size(), current ? 0 : 1) << "registered once, then remembered";
    }
}

// One supervisor goes through three outcomes in turn. The old marker has to survive a false result
// and a thrown error alike, because storing the current marker would make the next install skip
// the registration.
TEST_F(BackgroundSupervisorTest, AFailedRegistrationLeavesTheMarkerSoTheNextInstallTriesAgain) {
    Json setup = Json::object();
    setup[BackgroundSupervisor::markerKey] = "0.3.5|/old/quillbox_service";
    settings().update(setup);
    auto background = supervisor();

    autostart->outcome = FakeAutostart::Outcome::fail;
    await(background.install());
    EXPECT_EQ(storedMarker(), Json("0.3.5|/old/quillbox_service"));

    autostart->outcome = FakeAutostart::Outcome::raise;
    // A try block instead of EXPECT_THROW, so that the message can be checked as well.
    try {
        await(background.install());
        // Reached only when nothing was thrown; without it, an install that swallowed the error
        // would pass.
        ADD_FAILURE() << "install did not fail";
    } catch (const ProgramError& failure) {
        EXPECT_STREQ(failure.what(), "Could not run reg: not found");
    }
    EXPECT_EQ(storedMarker(), Json("0.3.5|/old/quillbox_service"));

    autostart->outcome = FakeAutostart::Outcome::succeed;
    await(background.install());
    // One recorded path for each of the three attempts, the two unsuccessful ones included.
    EXPECT_EQ(autostart->registered.size(), 3);
    EXPECT_EQ(storedMarker(), Json(background.installedMarker().toStdString()));
}

// If the marker went first, a removal that failed would leave a registration behind that the
// settings no longer show.
TEST_F(BackgroundSupervisorTest, UninstallRemovesTheRegistrationAndThenTheMarker) {
    auto background = supervisor();
    await(background.install());
    Json other = Json::object();
    other["other.key"] = "kept";
    settings().update(other);

    autostart->outcome = FakeAutostart::Outcome::raise;
    EXPECT_THROW(await(background.uninstall()), ProgramError);
    EXPECT_EQ(storedMarker(), Json(background.installedMarker().toStdString()))
        << "a registration that could not be removed stays marked";

    autostart->outcome = FakeAutostart::Outcome::succeed;
    await(background.uninstall());
    // Two calls: the one that threw and the one that went through.
    EXPECT_EQ(autostart->unregistered, 2);
    const Json after = settings().read();
    // Asks for the key itself, since storedMarker would also give null for a key that is present
    // with a null value.
    EXPECT_FALSE(after.contains(BackgroundSupervisor::markerKey));
    EXPECT_EQ(after.value("other.key", Json()), Json("kept"));

    await(background.install());
    EXPECT_EQ(autostart->registered.size(), 2) << "after uninstall, install registers again";
}

TEST_F(BackgroundSupervisorTest, ReadStatusGivesTheWholeSnapshotOrNothing) {
    const char* const status =
        R"("state":"online","message":null,"lastActivity":"delete ✓","commandsRun":3,"indexed":120,"missingRoots":["/media/me/USB"])";
    const auto file = [&](const char* tail) { return QByteArray("{") + status + tail + "}"; };

    AgentStatus online{AgentState::online,
                       std::nullopt,
                       QString::fromUtf8("delete ✓"),
                       3,
                       120,
                       QStringList{QStringLiteral("/media/me/USB")}};
    const QList<NewDrive> twoDrives{{"/media/me/USB", "1234-ABCD", "USB"},
                                    {"/media/me/Photos", "99", "Photos"}};

    struct Case {
        const char* what;
        std::optional<QByteArray> content; // absent: no file
        std::optional<ServiceSnapshot> expected;
    };
    const Case cases[] = {
        {"drives in the file's order",
         file(R"(,"newDrives":[{"root":"/media/me/USB","serial":"1234-ABCD","name":"USB"},)"
              R"({"name":"Photos","serial":"99","root":"/media/me/Photos","extra":1}],"other":true)"),
         ServiceSnapshot{online, twoDrives}},
        {"no newDrives", file(""), ServiceSnapshot{online, {}}},
        {"null newDrives", file(R"(,"newDrives":null)"), ServiceSnapshot{online, {}}},
        {"empty newDrives", file(R"(,"newDrives":[])"), ServiceSnapshot{online, {}}},
        {"a drive without a name", file(R"(,"newDrives":[{"root":"/media/me/USB","serial":"1"}])"),
         std::nullopt},
        {"a drive with a null name", file(R"(,"newDrives":[{"root":"/m/USB","serial":"1","name":null}])"),
         std::nullopt},
        {"a numeric serial", file(R"(,"newDrives":[{"root":"/m/USB","serial":1234,"name":"USB"}])"),
         std::nullopt},
        {"a drive that is no object", file(R"(,"newDrives":["/media/me/USB"])"), std::nullopt},
        {"newDrives as an object", file(R"(,"newDrives":{"root":"/m/USB","serial":"1","name":"USB"})"),
         std::nullopt},
        {"a status value of the wrong type", QByteArray(R"({"state":"online","commandsRun":"three"})"),
         std::nullopt},
        {"a list at the top", QByteArray("[]"), std::nullopt},
        {"transfers, one of them no record",
         file(R"(,"transfers":[{"id":"t1","name":"a.jpg","direction":"received","state":"running",)"
              R"("totalBytes":10,"doneBytes":4,"bytesPerSecond":2},{"id":"t2","direction":"up"},7])"),
         ServiceSnapshot{online,
                         {},
                         std::nullopt,
                         {TransferRecord{QStringLiteral("t1"), QStringLiteral("a.jpg"),
                                         TransferRecord::Direction::received, TransferRecord::State::running,
                                         10, 4, 2}}}},
        {"transfers that are no list", file(R"(,"transfers":{"id":"t1"})"), ServiceSnapshot{online, {}}},
        {"half a file", file("").left(40), std::nullopt},
        {"an empty file", QByteArray(), std::nullopt},
        {"bytes that are not UTF-8", QByteArray("{\"state\":\"online\",\"message\":\"\xC3\x28\"}"),
         std::nullopt},
        {"no file", std::nullopt, std::nullopt},
    };
    const auto background = supervisor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settings().statusFile());
        if (c.content) {
            writeFile(settings().statusFile(), *c.content);
        }
        const auto snapshot = background.readStatus();
        ASSERT_EQ(snapshot.has_value(), c.expected.has_value());
        if (snapshot) {
            EXPECT_EQ(snapshot->status, c.expected->status);
            EXPECT_EQ(snapshot->newDrives, c.expected->newDrives);
            EXPECT_EQ(snapshot->transfers, c.expected->transfers);
        }
    }
}

TEST_F(BackgroundSupervisorTest, ASnapshotWrittenAsJsonReadsBackTheSame) {
    const ServiceSnapshot snapshot{
        {AgentState::offline, QStringLiteral("No connection"), std::nullopt, 7, 0, {}},
        {{"/media/me/Ünïcode", "ABCD-1234", "Ünïcode"}}};
    const Json json = snapshot.toJson();
    // Comparing the text fixes the key order too. An empty optional such as lastActivity is
    // written as null, an empty list as [], and the unset indexSentAt gets no key at all.
    EXPECT_EQ(json.dump(),
              R"({"state":"offline","message":"No connection","lastActivity":null,"commandsRun":7,)"
              R"("indexed":0,"missingRoots":[],"newDrives":[{"root":"/media/me/Ünïcode",)"
              R"("serial":"ABCD-1234","name":"Ünïcode"}]})");
    writeFile(settings().statusFile(), QByteArray::fromStdString(json.dump()));
    EXPECT_EQ(supervisor().readStatus(), snapshot);
}

// When the index last reached the server rides along after the drives, and only when known; a
// value that is no time is left out rather than failing the whole snapshot.
TEST_F(BackgroundSupervisorTest, TheTimeTheIndexLastReachedTheServerReadsBack) {
    ServiceSnapshot snapshot{AgentStatus{AgentState::online}, {}};
    // The 250 milliseconds have to survive: a time cut to whole seconds would not compare equal
    // after reading back.
    snapshot.indexSentAt = QDateTime(QDate(2030, 5, 1), QTime(12, 30, 5, 250), Qt::UTC);
    const Json json = snapshot.toJson();
    EXPECT_EQ(json["indexSentAt"], "2030-05-01T12:30:05.250Z");
    writeFile(settings().statusFile(), QByteArray::fromStdString(json.dump()));
    EXPECT_EQ(supervisor().readStatus(), snapshot);

    Json odd = json;
    odd["indexSentAt"] = "yesterday";
    writeFile(settings().statusFile(), QByteArray::fromStdString(odd.dump()));
    const auto read = supervisor().readStatus();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->indexSentAt);
    EXPECT_EQ(read->status, snapshot.status);
}
