/*
 * Tests automatic start on Linux by running it against a fake systemctl script and reading the
 * files it leaves. Registering writes a desktop entry and a systemd user service and timer, and
 * calls daemon-reload and enable; unregistering disables the timer, reloads and removes those
 * three files. The fixture points the config home and PATH into a temporary folder, the script
 * logs its arguments, and takeCalls turns that log into lists and empties it between steps.
 * Further tests cover the quoting of program paths and how the supervisor's marker follows the
 * result.
 */
#include "platform/linux/autostart_linux.h"

#include "platform/background_supervisor.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// The space in the folder name shows whether the path is quoted where a command line would be
// split at it.
const QString program = QStringLiteral("/opt/Quill box/quillbox_service");

// systemd picks up changed unit files on a daemon-reload, so when registering this call has to
// come before enable.
const QStringList reload{QStringLiteral("--user"), QStringLiteral("daemon-reload")};
// --now also starts the timer at once; enable by itself would leave it until timers.target is next
// started.
const QStringList enable{QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"),
                         QStringLiteral("quillbox-background.timer")};
// --now also stops the timer; without it a timer already running would go on firing.
const QStringList disable{QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"),
                          QStringLiteral("quillbox-background.timer")};

// Each test runs with its own config home and a PATH that holds nothing but a folder in which the
// test puts (or not) a fake systemctl. The fake records its arguments, one call per block, and
// fails when its arguments contain a given word.
class LinuxAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
        QDir().mkpath(bin());
        // The folder is still empty, so until a test calls fakeSystemctl it runs as if systemctl
        // were not installed.
        env.set("PATH", bin());
    }

    QString bin() const { return temp.filePath(QStringLiteral("bin")); }
    QString log() const { return temp.filePath(QStringLiteral("systemctl.log")); }
    QString config() const { return temp.filePath(QStringLiteral("config")); }
    QString desktopEntry() const { return config() + QStringLiteral("/autostart/quillbox_service.desktop"); }
    QString serviceUnit() const {
        return config() + QStringLiteral("/systemd/user/quillbox-background.service");
    }
    QString timerUnit() const { return config() + QStringLiteral("/systemd/user/quillbox-background.timer"); }

    // The script writes each argument on its own line, then "--" to end the call, and only then
    // picks its exit code, so failing calls are logged too. Spaces around the word and around $*
    // make failOn match whole arguments: "enable" fails "--user enable --now ..." but not "--user
    // daemon-reload", and "--user" fails every call the tests expect. An empty failOn is replaced
    // by words that occur in none of them.
    void fakeSystemctl(const QByteArray& failOn = QByteArray()) {
        const QString path = bin() + QStringLiteral("/systemctl");
        QFile file(path);
        // On failure this leaves only the helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The shell is named by its absolute path and printf is built into the usual shells, so
        // the script runs although PATH leads to no other programs.
        file.write("#!/bin/sh\n"
                   "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' '--'; } >> '" +
                   QFile::encodeName(log()) +
                   "'\n"
                   "case \" $* \" in *\" " +
                   (failOn.isEmpty() ? QByteArray("no such word") : failOn) +
                   " \"*) exit 1 ;; esac\n"
                   "exit 0\n");
        // Closing flushes the buffered text, so the script is complete before it is made
        // executable.
        file.close();
        // A newly created file has no execute permission, and without it the script could not be
        // started.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The recorded calls, and a fresh log for the next step.
    QList<QStringList> takeCalls() {
        QList<QStringList> calls;
        QStringList call;
        // When no call was made there is no log, and the result is an empty list. SkipEmptyParts
        // drops the empty piece after the last line break.
        for (const QString& line :
             QString::fromUtf8(readFile(log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The lines "--user", "daemon-reload" and "--" give the one call {--user,
            // daemon-reload}. The whole line has to equal "--", so options such as --now are not
            // mistaken for the end of a call.
            if (line == QStringLiteral("--")) {
                calls.append(call);
                call.clear();
            } else {
                call.append(line);
            }
        }
        QFile::remove(log());
        return calls;
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
    // Constructed before SetUp runs, so the config home and PATH have to be looked up when a
    // method is called, not in the constructor.
    LinuxAutostart autostart;
};

} // namespace

TEST_F(LinuxAutostartTest, RegisterWritesTheEntryAndTheUnitsAndEnablesTheTimer) {
    fakeSystemctl();
    EXPECT_TRUE(await(autostart.registerProgram(program)));
    EXPECT_EQ(takeCalls(), (QList<QStringList>{reload, enable}));

    // TryExec takes a plain path while Exec is a command line, hence the quotes in one and not in
    // the other.
    EXPECT_EQ(readFile(desktopEntry()), QByteArray("[Desktop Entry]\n"
                                                   "Type=Application\n"
                                                   "Name=Quillbox\n"
                                                   "Comment=Keeps Quillbox connected in the background.\n"
                                                   "TryExec=/opt/Quill box/quillbox_service\n"
                                                   "Exec=\"/opt/Quill box/quillbox_service\"\n"
                                                   "Terminal=false\n"
                                                   "NoDisplay=true\n"
                                                   "X-GNOME-Autostart-enabled=true\n"));
    // When ConditionPathExists is not met, systemd skips the start instead of reporting a failed
    // one, so a deleted program causes no error every minute.
    EXPECT_EQ(readFile(serviceUnit()),
              QByteArray("[Unit]\n"
                         "Description=Keeps Quillbox connected in the background. Starts "
                         "it if it isn't running; otherwise does nothing.\n"
                         "ConditionPathExists=/opt/Quill box/quillbox_service\n"
                         "\n"
                         "[Service]\n"
                         "Type=simple\n"
                         "ExecStart=\"/opt/Quill box/quillbox_service\"\n"));
    // The timer fires once a minute, and starting a service that is already active does nothing,
    // so a running program is left alone.
    EXPECT_EQ(readFile(timerUnit()), QByteArray("[Unit]\n"
                                                "Description=Starts Quillbox in the background every minute\n"
                                                "ConditionPathExists=/opt/Quill box/quillbox_service\n"
                                                "\n"
                                                "[Timer]\n"
                                                "OnCalendar=minutely\n"
                                                "Unit=quillbox-background.service\n"
                                                "\n"
                                                "[Install]\n"
                                                "WantedBy=timers.target\n"));
    // entryList sorts by name, which puts the service before the timer.
    const QStringList left = QDir(config() + QStringLiteral("/systemd/user")).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList({"quillbox-background.service", "quillbox-background.timer"}))
        << "no .tmp files";

    // A second registration replaces the files with the new path.
    fakeSystemctl();
    EXPECT_TRUE(await(autostart.registerProgram(QStringLiteral("/usr/bin/quillbox_service"))));
    EXPECT_TRUE(readFile(serviceUnit()).contains("ExecStart=\"/usr/bin/quillbox_service\"\n"));
    EXPECT_TRUE(readFile(serviceUnit()).contains("ConditionPathExists=/usr/bin/quillbox_service\n"));
    EXPECT_TRUE(readFile(timerUnit()).contains("ConditionPathExists=/usr/bin/quillbox_service\n"));
    // The quote after the equals sign keeps this from matching the TryExec line, which contains
    // "Exec=" as well.
    EXPECT_TRUE(readFile(desktopEntry()).contains("Exec=\"/usr/bin/quillbox_service\"\n"));
    EXPECT_TRUE(readFile(desktopEntry()).contains("TryExec=/usr/bin/quillbox_service\n"));
}

TEST_F(LinuxAutostartTest, AMissingOrFailingSystemctlMakesTheRegistrationFailButWritesTheFiles) {
    struct Case {
        const char* what;
        std::optional<QByteArray> failOn; // absent: no systemctl at all
        QList<QStringList> calls;
    };
    // A failing daemon-reload does not keep enable from being called, but a single failure is
    // enough to make the result false. The files are written in each case, also when there is no
    // systemctl to run.
    const Case cases[] = {
        {"no systemctl", std::nullopt, {}},
        {"daemon-reload fails", QByteArray("daemon-reload"), {reload, enable}},
        {"enable fails", QByteArray("enable"), {reload, enable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case without a script. On the first pass there is none, and remove just
        // returns false.
        QFile::remove(bin() + QStringLiteral("/systemctl"));
        if (c.failOn) {
            fakeSystemctl(*c.failOn);
        }
        EXPECT_FALSE(await(autostart.registerProgram(program)));
        EXPECT_EQ(takeCalls(), c.calls);
        EXPECT_TRUE(QFileInfo::exists(desktopEntry()));
        EXPECT_TRUE(QFileInfo::exists(serviceUnit()));
        EXPECT_TRUE(QFileInfo::exists(timerUnit()));
    }
}

TEST_F(LinuxAutostartTest, UnregisterDisablesTheTimerAndRemovesOnlyItsOwnFiles) {
    fakeSystemctl();
    ASSERT_TRUE(await(autostart.registerProgram(program)));
    // Drops the calls made by the registration, so the next takeCalls shows those of
    // unregisterProgram alone.
    takeCalls();
    // Belongs to another program in the same folder, so removal has to go by file name and must
    // not clear the folder.
    const QString otherEntry = config() + QStringLiteral("/autostart/other.desktop");
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(otherEntry).open(QIODevice::WriteOnly);

    await(autostart.unregisterProgram());
    // The order counts: the timer is disabled before the reload, whereas registering reloads
    // first.
    EXPECT_EQ(takeCalls(), (QList<QStringList>{disable, reload}));
    EXPECT_FALSE(QFileInfo::exists(desktopEntry()));
    EXPECT_FALSE(QFileInfo::exists(serviceUnit()));
    EXPECT_FALSE(QFileInfo::exists(timerUnit()));
    EXPECT_TRUE(QFileInfo::exists(otherEntry));

    // Nothing left to remove, and systemctl failing or missing: still no failure.
    fakeSystemctl("--user");
    EXPECT_NO_THROW(await(autostart.unregisterProgram()));
    // Both calls are still made: a failing disable does not keep the reload from running.
    EXPECT_EQ(takeCalls(), (QList<QStringList>{disable, reload}));
    QFile::remove(bin() + QStringLiteral("/systemctl"));
    EXPECT_NO_THROW(await(autostart.unregisterProgram()));
}

TEST_F(LinuxAutostartTest, ProgramPathsAreQuotedSoThatEveryCharacterStaysPartOfThePath) {
    struct Case {
        const char* path;
        // Escaped twice, first for the quoted argument and then for the file's string values: $
        // becomes \$ and then \\$, and one backslash becomes two and then four. A percent sign
        // would start a field code and is doubled.
        const char* desktop;   // the Exec value as written in the file
        // Escaped once: a quote or a backslash gets a backslash in front. $ and % are doubled, as
        // systemd would otherwise expand a variable or a specifier; a backtick has no special
        // meaning and stays.
        const char* systemd;   // the ExecStart value
        // Not a command line, so quotes, $ and backslashes stay as they are and only % is doubled.
        // A path with a line break or carriage return has no form here.
        const char* condition; // the ConditionPathExists value; null: no condition
    };
    // In the raw strings \n and \r are a backslash and a letter, while in the path they are the
    // real control characters.
    const Case cases[] = {
        {"/opt/quillbox/quillbox_service", R"("/opt/quillbox/quillbox_service")",
         R"("/opt/quillbox/quillbox_service")", "/opt/quillbox/quillbox_service"},
        {"/home/me/My Apps/q", R"("/home/me/My Apps/q")", R"("/home/me/My Apps/q")", "/home/me/My Apps/q"},
        {"/100%/q", R"("/100%%/q")", R"("/100%%/q")", "/100%%/q"},
        {"/$HOME/q", R"("/\\$HOME/q")", R"("/$$HOME/q")", "/$HOME/q"},
        {"/a\"b/q", R"("/a\\"b/q")", R"("/a\"b/q")", "/a\"b/q"},
        {"/a`id`/q", R"("/a\\`id\\`/q")", R"("/a`id`/q")", "/a`id`/q"},
        {"/back\\slash/q", R"("/back\\\\slash/q")", R"("/back\\slash/q")", "/back\\slash/q"},
        {"/semi;colon&/q", R"("/semi;colon&/q")", R"("/semi;colon&/q")", "/semi;colon&/q"},
        {"/line\nbreak/q", R"("/line\nbreak/q")", R"("/line\nbreak/q")", nullptr},
        {"/carriage\rreturn/q", R"("/carriage\rreturn/q")", R"("/carriage\rreturn/q")", nullptr},
        {"/Ünïcode/q", R"("/Ünïcode/q")", R"("/Ünïcode/q")", "/Ünïcode/q"},
    };
    for (const Case& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(LinuxAutostart::desktopExecArgument(path), QString::fromUtf8(c.desktop)) << c.path;
        EXPECT_EQ(LinuxAutostart::systemdArgument(path), QString::fromUtf8(c.systemd)) << c.path;
        const std::optional<QString> condition = LinuxAutostart::systemdPath(path);
        ASSERT_EQ(condition.has_value(), c.condition != nullptr) << c.path;
        if (condition) {
            EXPECT_EQ(*condition, QString::fromUtf8(c.condition)) << c.path;
        } else {
            // The units still start the program; only the condition is left out.
            EXPECT_FALSE(LinuxAutostart::serviceUnit(path).contains(QStringLiteral("Condition")));
            EXPECT_FALSE(LinuxAutostart::timerUnit(path).contains(QStringLiteral("Condition")));
            EXPECT_TRUE(LinuxAutostart::serviceUnit(path).contains(QStringLiteral("ExecStart=")));
        }
    }
    // The control character turns into the four characters \x01; the z after it is no hex digit
    // and stays a letter of its own.
    EXPECT_EQ(LinuxAutostart::systemdArgument(QStringLiteral("/a\x01z")), QStringLiteral("\"/a\\x01z\""));
}

// Although systemdArgument has a form for this character, registerProgram rejects the path. It
// does so by throwing, unlike a failing systemctl, which gives false and leaves the files in
// place.
TEST_F(LinuxAutostartTest, APathWithControlCharactersIsRefusedBeforeAnythingIsWritten) {
    fakeSystemctl();
    try {
        await(autostart.registerProgram(QStringLiteral("/opt/a\x01z/quillbox_service")));
        ADD_FAILURE() << "registered";
    } catch (const Error& failure) {
        // Checks only how the message begins, so the reason after the colon may change freely.
        EXPECT_TRUE(failure.message().startsWith(
            QStringLiteral("Could not register the background program to start by itself: ")))
            << failure.what();
    }
    EXPECT_FALSE(QFileInfo::exists(desktopEntry()));
    EXPECT_FALSE(QFileInfo::exists(serviceUnit()));
    EXPECT_TRUE(takeCalls().isEmpty());
}

// Uses the real LinuxAutostart behind the supervisor in place of a fake, to see that a false
// result from registerProgram leaves the marker unset.
TEST_F(LinuxAutostartTest, TheSupervisorMarksTheRegistrationOnlyWhenSystemctlSucceeded) {
    const SettingsFiles settings(temp.filePath(QStringLiteral("settings")));
    BackgroundSupervisor background(settings, program, std::make_shared<LinuxAutostart>());
    // Reads the settings on each call, so it sees what the latest install stored; an absent marker
    // comes back as null.
    const auto marker = [&] { return settings.read().value(BackgroundSupervisor::markerKey, Json()); };

    await(background.install()); // no systemctl
    EXPECT_EQ(marker(), Json());
    fakeSystemctl("enable");
    await(background.install());
    EXPECT_EQ(marker(), Json());
    // The first install had no script to log it, so these are the calls of the second one alone.
    EXPECT_EQ(takeCalls(), (QList<QStringList>{reload, enable}));

    fakeSystemctl();
    await(background.install());
    // The path stands in the marker as it is, with its space and without quotes.
    EXPECT_EQ(marker(), Json("0.3.6|/opt/Quill box/quillbox_service"));
    EXPECT_EQ(takeCalls(), (QList<QStringList>{reload, enable}));
    await(background.install());
    EXPECT_TRUE(takeCalls().isEmpty()) << "registered for this version and path already";

    fakeSystemctl("--user"); // every call fails
    // unregisterProgram does not throw when systemctl fails, so the supervisor takes the removal
    // as done and drops the marker. Only an exception would keep it.
    await(background.uninstall());
    EXPECT_EQ(takeCalls(), (QList<QStringList>{disable, reload}));
    EXPECT_FALSE(settings.read().contains(BackgroundSupervisor::markerKey));
    EXPECT_FALSE(QFileInfo::exists(desktopEntry()));
}
