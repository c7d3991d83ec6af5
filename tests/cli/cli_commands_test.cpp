// The command line of quillbox_cli and its commands over a controller in background mode, with a
// shell script standing in for the background program.
#include "cli/cli_commands.h"

#include "agent_controller.h"
#include "core/timed_pause.h"
#include "files/sandbox.h"
#include "platform/background_hold.h"
#include "platform/lost_pairing.h"
#include "settings/named_mutex.h"
#include "settings/settings_files.h"

#include "support/child_process.h"
#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_autostart.h"
#include "support/fake_secret_store.h"
#include "support/printers.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using Kind = CliCommand::Kind;

namespace {

TEST(ParseCliArguments, UnderstandsEveryCommand) {
    struct Case {
        QStringList arguments;
        Kind kind;
        QString argument;
        std::optional<QString> name;
        bool json;
    };
    const Case cases[] = {
        {{"pair", "ABCD-EFGH"}, Kind::pair, "ABCD-EFGH", std::nullopt, false},
        {{"pair", "ABCD-EFGH", "--name", "Office PC"},
         Kind::pair,
         "ABCD-EFGH",
         QStringLiteral("Office PC"),
         false},
        {{"pair", "--name", "Office PC", "ABCD EFGH"},
         Kind::pair,
         "ABCD EFGH",
         QStringLiteral("Office PC"),
         false},
        {{"share", "docs"}, Kind::share, "docs", std::nullopt, false},
        {{"share", "--read-only", "docs"}, Kind::share, "docs", std::nullopt, false},
        {{"exclude", "docs", "add", "*.tmp"}, Kind::exclude, "docs", std::nullopt, false},
        {{"exclude", "docs", "list"}, Kind::exclude, "docs", std::nullopt, false},
        {{"unshare", "/media/me/USB"}, Kind::unshare, "/media/me/USB", std::nullopt, false},
        {{"pause"}, Kind::pause, "", std::nullopt, false},
        {{"pause", "--for", "1h"}, Kind::pause, "1h", std::nullopt, false},
        {{"pause", "--until", "08:00"}, Kind::pause, "08:00", std::nullopt, false},
        {{"resume"}, Kind::resume, "", std::nullopt, false},
        {{"status"}, Kind::status, "", std::nullopt, false},
        {{"status", "--json"}, Kind::status, "", std::nullopt, true},
        {{"unpair"}, Kind::unpair, "", std::nullopt, false},
        {{"drives"}, Kind::drives, "", std::nullopt, false},
        {{"drives", "share", "1234-ABCD"}, Kind::shareDrive, "1234-ABCD", std::nullopt, false},
        {{"drives", "decline", "1234-ABCD"}, Kind::declineDrive, "1234-ABCD", std::nullopt, false},
        {{"--help"}, Kind::help, "", std::nullopt, false},
        {{"share", "--help"}, Kind::help, "share", std::nullopt, false},
        {{"status", "-h"}, Kind::help, "status", std::nullopt, false},
        {{"help", "pair"}, Kind::help, "pair", std::nullopt, false},
        {{"--version"}, Kind::version, "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto parsed = parseCliArguments(c.arguments);
        const auto* command = std::get_if<CliCommand>(&parsed);
        ASSERT_TRUE(command) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(command->kind, c.kind) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(command->argument, c.argument) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(command->name, c.name) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(command->json, c.json) << c.arguments.join(' ').toStdString();
    }
}

TEST(ParseCliArguments, ReadOnlyAndExclusionArguments) {
    const auto parse = [](const QStringList& arguments) {
        return std::get<CliCommand>(parseCliArguments(arguments));
    };
    EXPECT_EQ(parse({"share", "docs"}).readOnly, std::nullopt);
    EXPECT_EQ(parse({"share", "--read-only", "docs"}).readOnly, true);
    EXPECT_EQ(parse({"share", "docs", "--read-only=true"}).readOnly, true);
    EXPECT_EQ(parse({"share", "--read-only=false", "docs"}).readOnly, false);
    const CliCommand adding = parse({"exclude", "docs", "add", "!keep.me"});
    EXPECT_EQ(adding.action, QStringLiteral("add"));
    EXPECT_EQ(adding.pattern, QStringLiteral("!keep.me"));
    EXPECT_EQ(parse({"exclude", "docs", "remove", "*.tmp"}).action, QStringLiteral("remove"));
}

TEST(ParseCliArguments, RefusesWhatItDoesNotUnderstandWithAHint) {
    const QStringList refused[] = {{},
                                   {"pair"},
                                   {"pair", "  "},
                                   {"pair", "A", "B"},
                                   {"pair", "ABCD", "--name"},
                                   {"share"},
                                   {"share", "a", "b"},
                                   {"share", "--read-only=no", "a"},
                                   {"exclude", "docs"},
                                   {"exclude", "docs", "add"},
                                   {"exclude", "docs", "list", "*.tmp"},
                                   {"exclude", "docs", "drop", "*.tmp"},
                                   {"pause", "now"},
                                   {"pause", "--for"},
                                   {"pause", "--for", "2d"},
                                   {"pause", "--until", "25:00"},
                                   {"pause", "--for", "1h", "--until", "08:00"},
                                   {"status", "--xml"},
                                   {"drives", "eject", "X"},
                                   {"drives", "share"},
                                   {"sync"}};
    for (const QStringList& arguments : refused) {
        const auto parsed = parseCliArguments(arguments);
        const auto* error = std::get_if<CliUsageError>(&parsed);
        ASSERT_TRUE(error) << arguments.join(' ').toStdString();
        // A known command points to its own help; anything else to the list of commands.
        const QString hint = arguments.isEmpty() || arguments.first() == QStringLiteral("sync")
                                 ? QStringLiteral("Run \"quillbox_cli --help\" for the commands.")
                                 : QStringLiteral("Run \"quillbox_cli ") + arguments.first() +
                                       QStringLiteral(" --help\" for its usage.");
        EXPECT_TRUE(error->message.endsWith(hint)) << error->message.toStdString();
    }
    EXPECT_TRUE(
        std::get<CliUsageError>(parseCliArguments({"sync"})).message.startsWith("Unknown command: sync"));
}

TEST(CliFolder, MakesRelativeFoldersAbsoluteAndRefusesMissingOnesAndFiles) {
    QTemporaryDir temp;
    // Resolves links in the temporary path before it goes into expected strings, because the
    // results are compared as whole text.
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    QDir().mkpath(base + QStringLiteral("/work/docs"));
    // The unnamed QFile closes again at the end of the statement and leaves an empty file, which
    // is all the "Not a folder" case needs.
    QFile(base + QStringLiteral("/work/notes.txt")).open(QIODevice::WriteOnly);

    // The second argument is the folder a relative path starts from, so this test does not depend
    // on the working directory of the process.
    EXPECT_EQ(std::get<QString>(cliFolder(QStringLiteral("docs"), base + QStringLiteral("/work"))),
              base + QStringLiteral("/work/docs"));
    // Dot segments and the trailing slash disappear. Several spellings of one folder therefore
    // give one string, which matters because the saved roots are compared as text in the tests
    // below.
    EXPECT_EQ(std::get<QString>(cliFolder(QStringLiteral("./docs/../docs/"), base + QStringLiteral("/work"))),
              base + QStringLiteral("/work/docs"));
    // An absolute folder ignores the starting folder, here "/".
    EXPECT_EQ(std::get<QString>(cliFolder(base + QStringLiteral("/work"), QStringLiteral("/"))),
              base + QStringLiteral("/work"));
    // The error names the full path that was looked up, not the word that was typed, so a wrong
    // working directory shows at once.
    EXPECT_EQ(std::get<CliUsageError>(cliFolder(QStringLiteral("gone"), base)).message,
              QStringLiteral("No such folder: ") + base + QStringLiteral("/gone"));
    EXPECT_EQ(std::get<CliUsageError>(cliFolder(QStringLiteral("work/notes.txt"), base)).message,
              QStringLiteral("Not a folder: ") + base + QStringLiteral("/work/notes.txt"));
}

// Runs one command line the way the program does, with a fresh controller over the settings
// folder of this user and a background program in `programFolder`.
int runCli(const QStringList& arguments, const QString& programFolder, QString& out, QString& err) {
    // Callers pass the same two strings to run after run, and the streams append to them. Without
    // clearing, text of an earlier command would end up in the exact comparisons of a later one.
    out.clear();
    err.clear();
    ControllerOptions options;
    options.programFolder = programFolder;
    options.autostart = std::make_shared<RecordingAutostart>();
    // Far longer than a command takes, so polling does not get in between while one runs.
    options.pollInterval = std::chrono::hours(1);
    // Starting a controller must not by itself undo a quit from the tray menu; the last test of
    // this file expects the hold to survive a "status".
    options.initEndsQuit = false;
    // Built anew with its own secret store on each call, so what one command leaves for the next
    // has to pass through the disk, as it does between two real runs of the program.
    AgentController controller(
        ConfigStore(std::make_shared<FakeSecretStore>(), SettingsFiles(SettingsFiles::defaultDir())),
        options);
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    // std::get throws when the arguments do not parse, so callers may pass valid command lines
    // only; usage errors are tested on the parser above. The controller and both streams are
    // locals used by the running command, so the result has to be awaited here before they go out
    // of scope.
    const int code = await(
        runCliCommand(controller, std::get<CliCommand>(parseCliArguments(arguments)), outStream, errStream));
    // Shuts this controller down before returning, so that it is finished before the next run
    // builds another over the same settings.
    controller.dispose();
    return code;
}

// Runs only as a child of the multi-process test below: one "quillbox_cli share", started
// together with the others.
TEST(CliCommandsChild, Role) {
    // The test program serves as its own child program. In a normal run no role is set and this
    // test skips itself; the parent starts it by its test name with a role.
    if (childRole().isEmpty()) {
        GTEST_SKIP() << "helper of the multi-process tests";
    }
    const QString go = qEnvironmentVariable("QB_TEST_GO");
    // A starting gate: every child waits here until the parent creates the file, so that
    // differences in start-up time do not spread the shares out. The short sleep of 200
    // microseconds keeps the starts close together. The loop has no time limit, so the parent must
    // create the file once the children are started.
    while (!QFileInfo::exists(go)) {
        QThread::usleep(200);
    }
    QString out;
    QString err;
    EXPECT_EQ(runCli({QStringLiteral("share"), qEnvironmentVariable("QB_TEST_FOLDER")},
                     qEnvironmentVariable("QB_TEST_PROGRAM_FOLDER"), out, err),
              cli_exit::ok)
        << err.toStdString();
    // runCli caught the text in a string, so it is passed on to the real standard output, where
    // the parent looks for "Shared: " and the folder.
    std::printf("%s", out.toUtf8().constData());
}

class CliCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        base = QFileInfo(temp.path()).canonicalFilePath();
        // Has to come before anything asks for SettingsFiles::defaultDir(), or the tests would
        // read and change the settings of whoever runs them.
        env.isolateUserFolders(base + QStringLiteral("/user"));
        // The tests never name a server on the command line. "pair" picks up this address as the
        // default and so reaches the test server.
        env.set("PELLOMAR_SERVER_URL", server.url());
        docs = base + QStringLiteral("/docs");
        QDir().mkpath(docs);
        QDir().mkpath(programFolder());
        // Placed exactly where the supervisor looks for the background program. The script ends at
        // once with success, so it never counts as a running program; tests that need one hold its
        // mutex themselves.
        QFile script(BackgroundSupervisor::serviceExe(programFolder()));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        // Without the execute permission the script could not be started.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        previousFolder = QDir::currentPath();
        // Relative folders on the command line start from the working directory, so "docs" means
        // base + "/docs" in these tests.
        QDir::setCurrent(base);
    }
    // The working directory belongs to the whole process. It is put back before the temporary
    // folder is deleted, so later tests do not start in a folder that is gone.
    void TearDown() override { QDir::setCurrent(previousFolder); }

    QString programFolder() const { return base + QStringLiteral("/app"); }
    SettingsFiles settings() const { return SettingsFiles(SettingsFiles::defaultDir()); }

    void storePairing(QStringList roots) {
        settings().saveConfig(AgentConfig{server.url(), QStringLiteral("dev-1"), QStringLiteral("Laptop"),
                                          QStringLiteral("Home"), roots});
        settings().writeToken(QStringLiteral("tok-1"));
    }

    // Every call replaces out and err, so what a command printed must be checked before the next
    // one runs.
    int run(const QStringList& arguments) { return runCli(arguments, programFolder(), out, err); }

    QTemporaryDir temp;
    QString base, docs, previousFolder;
    ScopedEnvironment env;
    TestServer server;
    QString out, err;
};

TEST_F(CliCommandsTest, WithoutTheBackgroundProgramBesideItSaysSoAndFails) {
    QFile::remove(BackgroundSupervisor::serviceExe(programFolder()));
    // Even "status" on a device that is not paired needs the background program beside it.
    EXPECT_EQ(run({"status"}), cli_exit::failed);
    EXPECT_TRUE(err.startsWith(QStringLiteral("quillbox_service was not found next to quillbox_cli")))
        << err.toStdString();
}

TEST_F(CliCommandsTest, PairsWithTheDefaultServerAndRefusesASecondPairing) {
    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "dev-7"}, {"token", "secret"}, {"workspaceName", "Team"}})});
    // The spaces around the code are dropped on the way: the request body checked below holds
    // "WXYZ-2345".
    EXPECT_EQ(run({"pair", " WXYZ-2345 ", "--name", "Basement NAS"}), cli_exit::ok) << err.toStdString();
    EXPECT_EQ(out,
              QStringLiteral(
                  "Paired as Basement NAS in Team.\nShare a folder with: quillbox_cli share <folder>\n"));
    const Json body = server.requests("POST", "/api/agent/pair").front().json();
    EXPECT_EQ(body["code"], "WXYZ-2345");
    EXPECT_EQ(settings().loadConfig()->serverUrl, server.url());
    // The token from the reply must not show up in the terminal.
    EXPECT_FALSE(out.contains(QStringLiteral("secret")));

    // The second run has a new controller, so it knows of the pairing from the saved settings
    // alone, including the workspace name in its message.
    EXPECT_EQ(run({"pair", "AAAA-BBBB"}), cli_exit::failed);
    EXPECT_EQ(err, QStringLiteral(
                       "This device is already paired with Team. Unpair it first: quillbox_cli unpair\n"));
}

TEST_F(CliCommandsTest, AFailedPairingIsOneLineAndAFailure) {
    server.script("POST", "/api/agent/pair", {Reply::json({{"error", "Invalid or expired code"}}, 400)});
    EXPECT_EQ(run({"pair", "NOPE"}), cli_exit::failed);
    // Exactly one line break means one line for the user, with the server's own reason in it.
    EXPECT_EQ(err.count('\n'), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("Invalid or expired code"))) << err.toStdString();
    // A refused code must leave no half-made pairing behind, or the next "pair" would be turned
    // away as already paired.
    EXPECT_FALSE(settings().loadConfig());
}

TEST_F(CliCommandsTest, ShareUnsharePauseResumeAndUnpairChangeTheSettings) {
    EXPECT_EQ(run({"share", "docs"}), cli_exit::failed);
    EXPECT_EQ(err, QStringLiteral("This device is not paired. Pair it first: quillbox_cli pair <code>\n"));

    storePairing({});
    EXPECT_EQ(run({"share", "docs"}), cli_exit::ok) << err.toStdString();
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{docs});
    EXPECT_EQ(run({"share", docs + QStringLiteral("/")}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Already shared: ") + docs + QStringLiteral("\n"));
    EXPECT_EQ(run({"share", "missing"}), cli_exit::failed);
    EXPECT_EQ(err, QStringLiteral("No such folder: ") + base + QStringLiteral("/missing\n"));
    EXPECT_EQ(run({"share", "/proc"}), cli_exit::failed);
    EXPECT_EQ(err, QStringLiteral("Cannot share a folder of a system file system (proc): /proc\n"));
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{docs});

    EXPECT_EQ(run({"pause"}), cli_exit::ok);
    EXPECT_TRUE(settings().loadConfig()->paused);
    EXPECT_EQ(run({"resume"}), cli_exit::ok);
    EXPECT_FALSE(settings().loadConfig()->paused);

    // A timed pause keeps its end; a plain pause after it drops the end again.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(run({"pause", "--for", "30m"}), cli_exit::ok);
    const std::optional<QDateTime> end = settings().loadConfig()->pausedUntil;
    ASSERT_TRUE(end);
    EXPECT_GE(before.secsTo(*end), 1799); // kept to the second
    EXPECT_LE(before.secsTo(*end), 1800 + 600);
    EXPECT_EQ(out, pausedLabel(end) + QStringLiteral(".\n"));
    EXPECT_EQ(run({"status"}), cli_exit::ok);
    EXPECT_TRUE(out.contains(pausedLabel(end))) << out.toStdString();
    EXPECT_EQ(run({"pause", "--until", "08:00"}), cli_exit::ok);
    EXPECT_EQ(settings().loadConfig()->pausedUntil->toLocalTime().time(), QTime(8, 0));
    EXPECT_EQ(run({"pause"}), cli_exit::ok);
    EXPECT_TRUE(settings().loadConfig()->paused);
    EXPECT_FALSE(settings().loadConfig()->pausedUntil);
    EXPECT_EQ(run({"resume"}), cli_exit::ok);
    EXPECT_FALSE(settings().loadConfig()->paused);

    EXPECT_EQ(run({"unshare", "elsewhere"}), cli_exit::failed);
    EXPECT_EQ(err, QStringLiteral("Not shared: ") + base + QStringLiteral("/elsewhere\n"));
    EXPECT_EQ(run({"unshare", "docs"}), cli_exit::ok);
    EXPECT_TRUE(settings().loadConfig()->roots.isEmpty());

    EXPECT_EQ(run({"unpair"}), cli_exit::ok);
    EXPECT_FALSE(settings().loadConfig());
    EXPECT_FALSE(settings().readToken());
}

TEST_F(CliCommandsTest, ReadOnlySharesAndExclusions) {
    storePairing({});
    QDir().mkpath(base + QStringLiteral("/photos"));
    const QString photos = base + QStringLiteral("/photos");
    struct Step {
        QStringList arguments;
        int code;
        QString out;
        QString err;
    };
    const Step steps[] = {
        {{"share", "--read-only", "docs"}, cli_exit::ok, "Shared read-only: " + docs + "\n", ""},
        {{"share", "docs"}, cli_exit::ok, "Already shared read-only: " + docs + "\n", ""},
        {{"share", "--read-only=false", "docs"},
         cli_exit::ok,
         "The server may change files again: " + docs + "\n",
         ""},
        {{"share", "--read-only=false", "docs"}, cli_exit::ok, "Already shared: " + docs + "\n", ""},
        {{"share", "--read-only=true", "docs"}, cli_exit::ok, "Now shared read-only: " + docs + "\n", ""},
        {{"share", "photos"}, cli_exit::ok, "Shared: " + photos + "\n", ""},
        {{"exclude", "docs", "list"}, cli_exit::ok, "Nothing is excluded from " + docs + "\n", ""},
        {{"exclude", "docs", "add", "node_modules/"},
         cli_exit::ok,
         "Excluded from " + docs + ": node_modules/\n",
         ""},
        {{"exclude", "docs/", "add", "!keep.me"}, cli_exit::ok, "Excluded from " + docs + ": !keep.me\n", ""},
        {{"exclude", "docs", "add", "node_modules/"},
         cli_exit::ok,
         "Already excluded from " + docs + ": node_modules/\n",
         ""},
        {{"exclude", "docs", "add", "# note"},
         cli_exit::failed,
         "",
         "A line starting with # is a comment (write \\# for a name that starts with #)\n"},
        {{"exclude", "docs", "list"}, cli_exit::ok, "node_modules/\n!keep.me\n", ""},
        {{"exclude", "docs", "remove", "node_modules/"},
         cli_exit::ok,
         "No longer excluded from " + docs + ": node_modules/\n",
         ""},
        {{"exclude", "docs", "remove", "node_modules/"},
         cli_exit::ok,
         "Was not excluded from " + docs + ": node_modules/\n",
         ""},
        {{"exclude", "elsewhere", "add", "*.tmp"},
         cli_exit::failed,
         "",
         "Not shared: " + base + "/elsewhere\n"},
        {{"exclude", "elsewhere", "list"}, cli_exit::failed, "", "Not shared: " + base + "/elsewhere\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments.join(' ').toStdString());
        EXPECT_EQ(run(step.arguments), step.code);
        EXPECT_EQ(out, step.out);
        EXPECT_EQ(err, step.err);
    }
    const AgentConfig config = *settings().loadConfig();
    EXPECT_EQ(config.roots, (QStringList{docs, photos}));
    EXPECT_EQ(config.shares, (SharesByRoot{{docs, {{QStringLiteral("!keep.me")}, true}}}));

    // Unsharing takes the folder's options with it: shared again, it starts as any folder does.
    EXPECT_EQ(run({"unshare", "docs"}), cli_exit::ok);
    EXPECT_EQ(run({"share", "docs"}), cli_exit::ok);
    EXPECT_TRUE(settings().loadConfig()->shares.isEmpty());
}

TEST_F(CliCommandsTest, ShareRefusesInTheControllersWordsAndAsksBeforeTheWholeHome) {
    storePairing({docs});
    const QString home = QDir::homePath();
    QDir().mkpath(docs + QStringLiteral("/sub"));
    QDir().mkpath(home + QStringLiteral("/.ssh"));
    // The command line says what the controller says; nothing is shared.
    for (const QString& folder : {QStringLiteral("/etc"), docs + QStringLiteral("/sub"), base}) {
        EXPECT_EQ(run({"share", folder}), cli_exit::failed) << folder.toStdString();
        ShareReview review;
        {
            ControllerOptions options;
            options.programFolder = programFolder();
            options.autostart = std::make_shared<RecordingAutostart>();
            options.pollInterval = std::chrono::hours(1);
            options.initEndsQuit = false;
            AgentController controller(
                ConfigStore(std::make_shared<FakeSecretStore>(), SettingsFiles(SettingsFiles::defaultDir())),
                options);
            await(controller.init());
            review = controller.reviewShare(folder);
            try {
                await(controller.addRoot(folder));
                ADD_FAILURE() << "shared " << folder.toStdString();
            } catch (const SandboxViolation& refused) {
                EXPECT_EQ(refused.message(), review.refusal);
            }
            controller.dispose();
        }
        EXPECT_FALSE(review.refusal.isEmpty());
        EXPECT_EQ(err, review.refusal + QLatin1Char('\n'));
    }
    EXPECT_EQ(err, QStringLiteral("A folder inside it is already shared: ") + docs + QLatin1Char('\n'));
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{docs});

    // The whole home folder: without a terminal to ask on it needs --yes.
    EXPECT_EQ(run({"share", home}), cli_exit::failed);
    EXPECT_TRUE(err.startsWith(QStringLiteral("Share your whole home folder ") + home)) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("\n  .ssh (SSH keys)\n"))) << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("To share it, run: quillbox_cli share --yes ") + home +
                             QLatin1Char('\n')));
    EXPECT_EQ(run({"share", "--yes", home}), cli_exit::ok) << err.toStdString();
    EXPECT_EQ(settings().loadConfig()->roots, (QStringList{docs, home}));
}

TEST_F(CliCommandsTest, AQuestionOnTheTerminalSharesOnlyOnYes) {
    storePairing({});
    const QString keys = QDir::homePath() + QStringLiteral("/.ssh");
    QDir().mkpath(keys);
    const auto ask = [&](bool answer, QStringList& asked) {
        out.clear();
        err.clear();
        ControllerOptions options;
        options.programFolder = programFolder();
        options.autostart = std::make_shared<RecordingAutostart>();
        options.pollInterval = std::chrono::hours(1);
        options.initEndsQuit = false;
        AgentController controller(
            ConfigStore(std::make_shared<FakeSecretStore>(), SettingsFiles(SettingsFiles::defaultDir())),
            options);
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int code =
            await(runCliCommand(controller, std::get<CliCommand>(parseCliArguments({"share", keys})),
                                outStream, errStream, [&](const QString& question) {
                                    asked.append(question);
                                    return answer;
                                }));
        controller.dispose();
        return code;
    };
    QStringList asked;
    EXPECT_EQ(ask(false, asked), cli_exit::failed);
    EXPECT_EQ(err, QStringLiteral("Not shared: ") + keys + QLatin1Char('\n'));
    EXPECT_EQ(ask(true, asked), cli_exit::ok) << err.toStdString();
    EXPECT_EQ(asked, QStringList(2, keys + QStringLiteral(" holds SSH keys. Share it anyway?")));
    EXPECT_EQ(settings().loadConfig()->roots, QStringList{keys});

    // Shared on purpose without a question, it is still named.
    ASSERT_TRUE(settings().updateConfig([](AgentConfig& config) { config.roots.clear(); }));
    EXPECT_EQ(run({"share", "--yes", keys}), cli_exit::ok) << err.toStdString();
    EXPECT_EQ(err, QStringLiteral("Warning: ") + keys + QStringLiteral(" holds SSH keys.\n"));
}

// Six "quillbox_cli share" at once, each its own process: every one of them says "Shared:" and
// every folder is in the saved roots afterwards.
TEST_F(CliCommandsTest, SharesAtOnceFromSeveralProcessesLoseNoFolder) {
    // Adding a root means reading the list, extending it and writing it back. Two processes that
    // read the same list would each write it without the other's folder. The root stored here must
    // survive all six writes as well.
    storePairing({docs});
    const QString go = base + QStringLiteral("/go");
    QStringList folders{docs};
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 1; i <= 6; ++i) {
        const QString folder = base + QStringLiteral("/folder-%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(folder));
        folders.append(folder);
        children.push_back(std::make_unique<ChildProcess>(
            QStringLiteral("CliCommandsChild.Role"), QStringLiteral("share"),
            std::map<QString, QString>{{QStringLiteral("QB_TEST_GO"), go},
                                       {QStringLiteral("QB_TEST_FOLDER"), folder},
                                       {QStringLiteral("QB_TEST_PROGRAM_FOLDER"), programFolder()}}));
    }
    // Opening for writing creates the file, which lets all the waiting children go.
    QFile(go).open(QIODevice::WriteOnly);
    for (size_t i = 0; i < children.size(); ++i) {
        ChildProcess& child = *children[i];
        ASSERT_TRUE(child.waitForExit(std::chrono::seconds(120)));
        const QByteArray output = child.output();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // folders begins with docs, so child i shared the entry at i + 1: child 0 has folder-1 and
        // child 5 has folder-6.
        EXPECT_TRUE(output.contains(("Shared: " + folders[static_cast<qsizetype>(i) + 1]).toUtf8()))
            << output.toStdString();
    }
    QStringList saved = settings().loadConfig()->roots;
    // Checked before sorting, because new roots go after the existing one. The order of the other
    // six depends on which process came first, so both lists are sorted before they are compared.
    EXPECT_EQ(saved.first(), docs);
    saved.sort();
    folders.sort();
    EXPECT_EQ(saved, folders);
}

TEST_F(CliCommandsTest, StatusAndDrivesShowWhatTheBackgroundProgramReports) {
    // The usb folder is never created; the status below lists it as missing.
    storePairing({docs, base + QStringLiteral("/usb")});
    AgentStatus online{AgentState::online,
                       std::nullopt,
                       QStringLiteral("docs scanned: 120 items"),
                       3,
                       120,
                       {base + QStringLiteral("/usb")}};
    const NewDrive stick{base + QStringLiteral("/stick"), QStringLiteral("C0FF-EE00"),
                         QStringLiteral("STICK")};
    QFile status(settings().statusFile());
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    ServiceSnapshot reported{online, {stick}};
    // 180 seconds back, which "status" has to show as "3 minutes ago".
    reported.indexSentAt = QDateTime::currentDateTimeUtc().addSecs(-180);
    status.write(QByteArray::fromStdString(reported.toJson().dump()));
    status.close();

    // While this mutex is held, the commands take the background program to be running and its
    // status file to be current. The script cannot do this, as it ends at once.
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] {
        EXPECT_EQ(run({"status"}), cli_exit::ok);
        EXPECT_TRUE(out.contains(QStringLiteral("State:         Connected\n"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("  ") + base +
                                 QStringLiteral("/usb  (missing: it was moved, renamed or deleted)\n")))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Indexed:       120 items\n")));
        EXPECT_TRUE(out.contains(QStringLiteral(" (3 minutes ago)\n"))) << out.toStdString();

        EXPECT_EQ(run({"status", "--json"}), cli_exit::ok);
        const Json json = Json::parse(out.toStdString());
        EXPECT_EQ(json["paired"], true);
        EXPECT_EQ(json["status"], online.toJson());
        EXPECT_EQ(json["newDrives"][0]["serial"], "C0FF-EE00");
        // Compared with the snapshot's own JSON, so both must write the time in the same form.
        EXPECT_EQ(json["indexSentAt"], reported.toJson()["indexSentAt"]);
        EXPECT_FALSE(json["config"].contains("token"));

        EXPECT_EQ(run({"drives"}), cli_exit::ok);
        // Tabs separate serial, label and folder, so a label with spaces still splits cleanly in a
        // script.
        EXPECT_EQ(out, QStringLiteral("C0FF-EE00\tSTICK\t") + stick.root + QStringLiteral("\n"));
        EXPECT_EQ(run({"drives", "share", "FFFF"}), cli_exit::failed);
        // The drive's folder is never created here, so the command relies on the reported drive
        // for it. Sharing does two things, both checked below: it adds the folder as the last root
        // and records the serial as known. The unknown serial FFFF before it leaves no trace.
        EXPECT_EQ(run({"drives", "share", "C0FF-EE00"}), cli_exit::ok) << err.toStdString();
    });
    EXPECT_EQ(settings().knownVolumes(), QStringList{QStringLiteral("C0FF-EE00")});
    EXPECT_EQ(settings().loadConfig()->roots.last(), stick.root);
}

TEST(CliHelp, EachCommandHasItsOwnHelpAndTheGeneralOneNamesThem) {
    for (const char* command : {"pair", "share", "unshare", "pause", "resume", "status", "unpair", "drives",
                                "log", "restore", "exclude"}) {
        const QString help = cliHelp(QString::fromLatin1(command));
        EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: quillbox_cli ") + QLatin1String(command)))
            << help.toStdString();
        EXPECT_TRUE(cliHelp().contains(QStringLiteral("  ") + QLatin1String(command))) << command;
    }
    EXPECT_EQ(cliHelp(QStringLiteral("frobnicate")), cliHelp());
}

TEST(CliTimeAgo, SaysWhenInLocalTimeAndHowLongAgo) {
    // Built in local time and passed in as "now", so the expected texts depend neither on the
    // clock nor on the time zone.
    const QDateTime now(QDate(2030, 5, 2), QTime(14, 0, 0));
    EXPECT_EQ(cliTimeAgo(now.addSecs(-20), now), QStringLiteral("13:59:40 (just now)"));
    EXPECT_EQ(cliTimeAgo(now.addSecs(-60), now), QStringLiteral("13:59:00 (1 minute ago)"));
    EXPECT_EQ(cliTimeAgo(now.addSecs(-7200), now), QStringLiteral("12:00:00 (2 hours ago)"));
    // Times of the same day show seconds and no date. Three days before 2 May is 29 April, where
    // the date matters more, so the seconds give way to it.
    EXPECT_EQ(cliTimeAgo(now.addDays(-3), now), QStringLiteral("2030-04-29 14:00 (3 days ago)"));
}

// Paired with nothing shared, the state asks for folders, in the home screen's words.
TEST_F(CliCommandsTest, StatusWithNothingSharedSaysSo) {
    storePairing({});
    QFile status(settings().statusFile());
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    status.write(QByteArray::fromStdString(ServiceSnapshot{AgentStatus::idle(), {}}.toJson().dump()));
    status.close();
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] {
        EXPECT_EQ(run({"status"}), cli_exit::ok);
        EXPECT_TRUE(out.contains(QStringLiteral("State:         Choose folders to share\n")))
            << out.toStdString();
        // The snapshot was written without a time for the index, which reads as "not yet" and not
        // as a very old date.
        EXPECT_TRUE(out.contains(QStringLiteral("Index sent:    not yet\n"))) << out.toStdString();
    });
}

// After the server ended the pairing, status says why, and pairing again names the folders that
// were shared before.
TEST_F(CliCommandsTest, AfterTheServerEndedThePairingStatusSaysWhyAndPairNamesTheFormerFolders) {
    const QString why = QStringLiteral("This device was disconnected from Pellomar. Pair it again.");
    // Nothing has been saved in this test yet, and opening a file does not create the folders
    // above it.
    QDir().mkpath(settings().dir());
    QFile status(settings().statusFile());
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    status.write(QByteArray::fromStdString(
        ServiceSnapshot{AgentStatus{AgentState::unpaired, why}, {}}.toJson().dump()));
    status.close();
    LostPairing::remember(settings(), {docs});

    // No mutex is held here: the reason comes from the last report on disk, even though no
    // background program is running.
    EXPECT_EQ(run({"status"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Not paired: ") + why +
                       QStringLiteral("\nPair this device with: quillbox_cli pair <code>\n"));

    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "dev-8"}, {"token", "secret"}, {"workspaceName", "Team"}})});
    EXPECT_EQ(run({"pair", "WXYZ-2345", "--name", "Laptop"}), cli_exit::ok) << err.toStdString();
    // The former folders are listed but not shared again by themselves; the user has to do that
    // with "share".
    EXPECT_EQ(out, QStringLiteral("Paired as Laptop in Team.\nShared before the last pairing ended:\n  ") +
                       docs + QStringLiteral("\nShare them again with: quillbox_cli share <folder>\n"));

    // Without a reason on record, just the way to pair.
    EXPECT_EQ(run({"unpair"}), cli_exit::ok);
    // The reason lives in the status file, so it has to go for the plain message to appear.
    QFile::remove(settings().statusFile());
    EXPECT_EQ(run({"status"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Not paired.\nPair this device with: quillbox_cli pair <code>\n"));
}

// What the index leaves out is said by status and listed whole by status --skipped.
TEST_F(CliCommandsTest, StatusSaysWhatTheIndexLeftOutAndSkippedListsIt) {
    storePairing({docs});
    AgentStatus engine{AgentState::online};
    engine.notices = {QStringLiteral("Indexed the first 1,000,000 items of ") + docs +
                      QStringLiteral("; the rest is not visible in Pellomar")};
    engine.skippedCount = 3;
    engine.skipped = {docs + QStringLiteral("/caf\uFFFD.txt"), docs + QStringLiteral("/x\uFFFD")};
    QFile status(settings().statusFile());
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    status.write(QByteArray::fromStdString(ServiceSnapshot{engine, {}}.toJson().dump()));
    status.close();
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] {
        EXPECT_EQ(run({"status"}), cli_exit::ok);
        EXPECT_TRUE(out.contains(QStringLiteral("Limit:         ") + engine.notices[0] + QLatin1Char('\n')))
            << out.toStdString();
        EXPECT_TRUE(
            out.contains(QStringLiteral("Not indexed:   3 items the index cannot carry (list them with: "
                                        "quillbox_cli status --skipped)\n")))
            << out.toStdString();

        EXPECT_EQ(run({"status", "--skipped"}), cli_exit::ok);
        EXPECT_EQ(out,
                  QStringLiteral("3 items are not in the index, as the name is not valid UTF-8 (the bytes "
                                 "that are not show as \uFFFD). Rename them to make them visible in "
                                 "Pellomar.\n  ") +
                      engine.skipped[0] + QStringLiteral("\n  ") + engine.skipped[1] +
                      QStringLiteral("\n  … and 1 more\n"));

        EXPECT_EQ(run({"status", "--skipped", "--json"}), cli_exit::ok);
        const Json listed = Json::parse(out.toStdString());
        EXPECT_EQ(listed["skippedCount"], 3);
        EXPECT_EQ(listed["skipped"].size(), 2u);
    });
}

// A truncated settings file (no background program has seen it yet): status sets it aside and says
// so instead of a bare "Not paired."; pairing again ends the notice.
TEST_F(CliCommandsTest, StatusSaysTheSettingsWereDamagedAndSetAside) {
    storePairing({docs});
    QFile prefs(settings().prefsFile());
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    prefs.write(R"({"qb.serverUrl":"https://s","qb.deviceId":"d)");
    prefs.close();

    EXPECT_EQ(run({"status"}), cli_exit::ok);
    const QStringList aside = QDir(settings().dir()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(out, QStringLiteral("Not paired: The settings file was damaged and was set aside as ") +
                       QDir(settings().dir()).filePath(aside[0]) +
                       QStringLiteral("; pair again\nPair this device with: quillbox_cli pair <code>\n"));

    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "dev-8"}, {"token", "secret"}, {"workspaceName", "Team"}})});
    EXPECT_EQ(run({"pair", "WXYZ-2345", "--name", "Laptop"}), cli_exit::ok) << err.toStdString();
    EXPECT_EQ(settings().damagedNotice(), std::nullopt);
}

// Quit from the tray menu: status shows it and leaves it quit; resume starts it again.
TEST_F(CliCommandsTest, StatusLeavesABackgroundProgramQuitFromTheTrayQuitAndResumeStartsIt) {
    storePairing({docs});
    BackgroundHold::set();
    EXPECT_EQ(run({"status"}), cli_exit::ok);
    EXPECT_TRUE(out.contains(QStringLiteral(
        "State:         Stopped — Pellomar was quit from its tray menu. Resume starts it again.\n")))
        << out.toStdString();
    // Looking at the status must not undo the user's decision to quit.
    EXPECT_TRUE(BackgroundHold::isSet());

    EXPECT_EQ(run({"resume"}), cli_exit::ok);
    // Resuming clears the hold, which would otherwise keep the background program stopped.
    EXPECT_FALSE(BackgroundHold::isSet());
}

} // namespace
