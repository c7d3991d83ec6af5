// pellomar_devserver as a program: its options, its start banner, and a clean stop on SIGTERM.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// The macro has to expand to a string literal, because QStringLiteral builds its data at compile
// time.
const QString program = QStringLiteral(PELLOMAR_DEVSERVER_PROGRAM);

TEST(DevServerProgram, StartsOnLoopbackSaysWhatItIsAndStopsOnSigterm) {
    QTemporaryDir staging;
    QProcess process;
    // Port 0 asks the system for a free port, so the test cannot collide with a server that is
    // already running. The port really taken is read from the banner below.
    process.start(program,
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--staging-dir"),
                   staging.path(), QStringLiteral("--workspace"), QStringLiteral("Demo")});
    ASSERT_TRUE(process.waitForStarted());

    QString output;
    const QRegularExpression listening(QStringLiteral("Listening on http://127\\.0\\.0\\.1:(\\d+)\\n"));
    QRegularExpressionMatch match;
    // Output arrives in pieces, so the pattern is tried again on all the text so far. The newline
    // at its end keeps a port that is cut in two, such as "43" of "43210", from matching early.
    // The loop also ends when ten seconds bring nothing new or the process exits.
    while (!(match = listening.match(output)).hasMatch() && process.waitForReadyRead(10000)) {
        output += QString::fromUtf8(process.readAllStandardOutput());
    }
    ASSERT_TRUE(match.hasMatch()) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("DEVELOPMENT server"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("WARNING")));

    httplib::Client client("127.0.0.1", match.captured(1).toInt());
    const auto health = client.Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // The code has the right form, but this fresh server never issued it, hence 404.
    const auto pairing = client.Post(
        "/api/agent/pair",
        std::string(R"({"code":"ABCD-EFGH","name":"x","platform":"linux","agentVersion":"0.3.6"})"),
        "application/json");
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->status, 404);

    // On Unix terminate() sends SIGTERM. A process killed by an unhandled signal would be reported
    // as CrashExit, so NormalExit with code 0 shows that the program caught the signal and shut
    // itself down.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QDir(staging.path()).isEmpty()) << "staged files are removed at the end";
}

TEST(DevServerProgram, RefusesBadOptions) {
    // Each command line is paired with a fragment of the message expected on standard error. These
    // runs must end by themselves, since nothing here stops them.
    const std::pair<QStringList, QString> cases[] = {
        {{QStringLiteral("--listen"), QStringLiteral("8470")}, QStringLiteral("--listen needs HOST:PORT")},
        {{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:99999")},
         QStringLiteral("port from 0 to 65535")},
        {{QStringLiteral("--lease"), QStringLiteral("0")},
         QStringLiteral("--lease needs a number of seconds")},
        {{QStringLiteral("--listen")}, QStringLiteral("--listen needs a value")},
        {{QStringLiteral("--frobnicate")}, QStringLiteral("Unknown option: --frobnicate")},
    };
    for (const auto& [arguments, message] : cases) {
        QProcess process;
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains(message))
            << arguments.join(' ').toStdString();
    }
}

} // namespace
