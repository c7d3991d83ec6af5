/*
 * Follows the pair screen's model from typing to a finished pairing. The first tests call its
 * static checks and formatters directly; the later ones fill in a model, press pair() and run the
 * event loop until busy() falls, with a scripted server giving the answers. Names and replies are
 * held back on purpose, so a test can type, press again or destroy the model while work is
 * pending. Replies have to be scripted before the step that asks for them.
 */
#include "ui/pair_view_model.h"

#include "ui/support/controller_fixture.h"

#include "support/event_loop.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

TEST(PairViewModelChecks, TheCodeNeedsEightCharactersOnceBlanksAndHyphensAreGone) {
    const QString wrong = QStringLiteral("Enter the 8-character code");
    struct Row {
        const char* code;
        bool valid;
    };
    // Blanks include tabs and line ends, and hyphens may stand anywhere. An underscore is not
    // dropped, so ABCD_EFGH counts nine characters and fails, while eight hyphens leave none.
    const Row rows[] = {
        {"ABCD EFGH", true},     {"ABCD-EFGH", true},  {"ABCDEFGH", true},   {"A-B-C-D-E-F-G-H", true},
        {" ABCD\tEFGH\n", true}, {"ABC-DEFG", false},  {"ABCDEFGHI", false}, {"", false},
        {"--------", false},     {"ABCD_EFGH", false},
    };
    for (const Row& row : rows) {
        // An empty string means the check passed; otherwise the result is the message to show.
        EXPECT_EQ(PairViewModel::checkCode(QString::fromUtf8(row.code)), row.valid ? QString() : wrong)
            << '"' << row.code << '"';
    }
}

// The field shows the code as the dashboard does while the user types or pastes it.
TEST(PairViewModelChecks, TheCodeIsShownInCapitalsWithTheHyphenAfterTheFourthCharacter) {
    // Blanks and hyphens are taken out first, letters are raised, and a hyphen goes in once a
    // fifth character exists. So " ab-cd-ef-gh " shrinks to ABCDEFGH and shows as ABCD-EFGH. An
    // underscore is kept as a character: ab7d_efgh has nine and shows as AB7D-_EFGH.
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"a", "A"},
        {"abcd", "ABCD"},
        {"abcd-", "ABCD-"},  // a hyphen typed there stays
        {"abcde", "ABCD-E"}, // and is put there otherwise
        {"ABCD-EFGH", "ABCD-EFGH"},
        {"abcd efgh", "ABCD-EFGH"}, // pasted with a blank
        {" ab-cd-ef-gh ", "ABCD-EFGH"},
        {"abc-", "ABC"},               // a hyphen anywhere else goes
        {"abcdefghij", "ABCD-EFGHIJ"}, // too long: shown, and refused on the press
        {"ab7d_efgh", "AB7D-_EFGH"},
    };
    for (const auto& [typed, shown] : rows) {
        EXPECT_EQ(PairViewModel::formatCode(QString::fromUtf8(typed)), QString::fromUtf8(shown)) << typed;
    }
}

TEST(PairViewModelChecks, TheCursorStaysAfterTheSameCharacterOnceTheCodeIsReformed) {
    struct Row {
        const char* typed;
        int cursor;
        int expected;
    };
    // The cursor goes in as a position in the typed text and comes out as one in the formatted
    // text. With ABXCD-EF and cursor 3, three characters lie before it and the new text is
    // ABXC-DEF, so it stays 3. With "abcd efgh" and cursor 9, eight characters lie before it, and
    // the inserted hyphen makes 9 again.
    const Row rows[] = {
        {"ABCDE", 5, 6},     // the fifth character typed: after it, past the new hyphen
        {"ABCD-", 5, 5},     // the hyphen typed: after it
        {"ABCD", 4, 4},      // the hyphen deleted: stays deleted, cursor at the end
        {"ABXCD-EF", 3, 3},  // typed in the middle: right after it
        {"abcd efgh", 9, 9}, // pasted: at the end
        {"ABCD-EFGH", 4, 5}, // before the hyphen: the next character goes after it
        {"", 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PairViewModel::formattedCursor(QString::fromUtf8(row.typed), row.cursor), row.expected)
            << row.typed << " at " << row.cursor;
    }
}

TEST(PairViewModelChecks, TheNameIsRequiredAndBlanksDoNotCount) {
    EXPECT_EQ(PairViewModel::checkName(QString()), QStringLiteral("Required"));
    EXPECT_EQ(PairViewModel::checkName(QStringLiteral(" \t ")), QStringLiteral("Required"));
    EXPECT_EQ(PairViewModel::checkName(QStringLiteral(" x ")), QString());
}

// A name that arrives only when the test says so.
struct SlowName {
    // Set by the test on the same thread; slowName looks at it between its sleeps.
    bool release = false;
    QString name = QStringLiteral("host-from-system");
};

// The shared pointer is taken by value, so the coroutine's own frame keeps the state alive even
// after the model that asked for the name is gone.
QCoro::Task<QString> slowName(std::shared_ptr<SlowName> slow) {
    while (!slow->release) {
        // Waiting this way returns control to the event loop, which lets the test go on and set
        // release.
        co_await QCoro::sleepFor(5ms);
    }
    co_return slow->name;
}

class PairViewModelTest : public ControllerFixture {};

TEST_F(PairViewModelTest, TheDefaultNameFillsAnEmptyFieldButNeverOverwritesTyping) {
    auto slow = std::make_shared<SlowName>();
    {
        PairViewModel model;
        model.setNameSource([slow] { return slowName(slow); });
        model.prefillName();
        model.setName(QStringLiteral("Typed"));
        slow->release = true;
        // Nothing visible is expected to happen, so there is no condition to wait for. 50 ms is
        // ten of the 5 ms polls, enough for the late name to arrive and be turned away.
        spinFor(50ms);
        EXPECT_EQ(model.name(), QStringLiteral("Typed"));
    }
    // Held back again, or the next model's name would be ready without any wait.
    slow->release = false;
    {
        PairViewModel model;
        model.setNameSource([slow] { return slowName(slow); });
        model.prefillName();
        slow->release = true;
        EXPECT_TRUE(spinUntil([&] { return model.name() == slow->name; }));
    }
    slow->release = false;
    {
        auto model = std::make_unique<PairViewModel>();
        model->setNameSource([slow] { return slowName(slow); });
        model->prefillName();
        model.reset(); // the screen went away first
        slow->release = true;
        // Here the name arrives after its model is gone. There is no value left to compare; the
        // case passes if finishing the coroutine does not touch the destroyed model.
        spinFor(50ms);
    }
}

TEST_F(PairViewModelTest, FailedChecksSendNothingAndShowTheirMessages) {
    PairViewModel model;
    model.setController(&ready());
    model.setCode(QStringLiteral("ABC-DEFG"));
    model.setName(QStringLiteral("  "));
    model.pair();
    EXPECT_EQ(model.codeError(), QStringLiteral("Enter the 8-character code"));
    EXPECT_EQ(model.nameError(), QStringLiteral("Required"));
    EXPECT_FALSE(model.busy());
    // Gives a request sent by mistake time to reach the server; counting at once would find zero
    // either way.
    spinFor(50ms);
    EXPECT_EQ(server.count("POST", "/api/agent/pair"), 0u);

    // Typing never adds a message; one goes away once its field is well formed.
    model.setCode(QStringLiteral("ABCD-EFG"));
    // ABCD-EFG has only seven characters, so the message from the last press stays until the
    // eighth is typed.
    EXPECT_EQ(model.codeError(), QStringLiteral("Enter the 8-character code"));
    model.setCode(QStringLiteral("ABCD-EFGH"));
    EXPECT_TRUE(model.codeError().isEmpty());
    EXPECT_EQ(model.nameError(), QStringLiteral("Required"));
    model.setName(QStringLiteral("Desk"));
    EXPECT_TRUE(model.nameError().isEmpty());
    // The code is wrong again, but its message was already cleared, and only the next press may
    // bring it back.
    model.setCode(QStringLiteral("ABC"));
    EXPECT_TRUE(model.codeError().isEmpty()) << "no check while typing";
    model.pair();
    EXPECT_EQ(model.codeError(), QStringLiteral("Enter the 8-character code"));
}

TEST_F(PairViewModelTest, PairsWithTheCodeAsTypedIgnoresPressesWhileBusyAndKeepsNothingOnSuccess) {
    Reply paired = Reply::json({{"deviceId", "dev-7"}, {"token", "tok-7"}, {"workspaceName", "Family"}});
    // The delay keeps the model busy long enough for the two extra presses below to fall within
    // the first request.
    paired.delay = 200ms;
    server.script("POST", "/api/agent/pair", {paired});
    AgentController& c = ready();
    PairViewModel model;
    model.setController(&c);
    model.setCode(QStringLiteral(" ab-cd-ef-gh "));
    EXPECT_EQ(model.code(), QStringLiteral("ABCD-EFGH")) << "as the field shows it";
    model.setName(QStringLiteral(" Desk "));
    model.pair();
    EXPECT_TRUE(model.busy());
    model.pair();
    model.pair();
    ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
    // Three presses, one request. This has to be an assertion that stops the test, because front()
    // below needs a request to exist.
    ASSERT_EQ(server.count("POST", "/api/agent/pair"), 1u);
    const Json body = server.requests("POST", "/api/agent/pair").front().json();
    // The code is sent in the form the field shows, hyphen included, whereas the name loses its
    // outer blanks only when it is sent or stored.
    EXPECT_EQ(body["code"], "ABCD-EFGH");
    EXPECT_EQ(body["name"], "Desk");
    EXPECT_TRUE(model.error().isEmpty());
    ASSERT_TRUE(c.config());
    EXPECT_EQ(c.config()->deviceName, QStringLiteral("Desk"));
    EXPECT_EQ(c.config()->serverUrl, server.url()) << "the built-in server (overridden for tests)";
}

TEST_F(PairViewModelTest, AFailureShowsTheServersMessageUntilTheNextPress) {
    Reply refused = Reply::json({{"error", "Invalid or expired code"}}, 400);
    // Holds the first answer back so that the press and its result are separate steps.
    refused.delay = 100ms;
    server.script("POST", "/api/agent/pair", {refused});
    AgentController& c = ready();
    PairViewModel model;
    model.setController(&c);
    model.setCode(QStringLiteral("ABCDEFGH"));
    model.setName(QStringLiteral("Desk"));
    model.pair();
    ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
    EXPECT_FALSE(model.error().isEmpty());
    EXPECT_TRUE(model.error().contains(QStringLiteral("Invalid or expired code")))
        << model.error().toStdString();
    EXPECT_EQ(model.code(), QStringLiteral("ABCD-EFGH")) << "the fields stay for a retry";
    EXPECT_EQ(model.name(), QStringLiteral("Desk"));
    EXPECT_FALSE(c.config());

    model.pair();
    EXPECT_TRUE(model.busy());
    // The old message goes as soon as the button is pressed, before the server has answered the
    // second request.
    EXPECT_TRUE(model.error().isEmpty()) << "cleared by the next press";
    // Lets the second request finish before the model goes; its outcome does not matter here.
    ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
}

// After the server ended the pairing, the pair screen says why until the device is paired again.
TEST_F(PairViewModelTest, ShowsWhyTheLastPairingEndedUntilTheNextOne) {
    // The refused heartbeat and the stored pairing are in place before the controller is asked
    // for, so it begins paired and then loses its configuration through the 401.
    server.script("POST", "/api/agent/heartbeat", {Reply::json({{"error", "Unknown device"}}, 401)});
    storePairing({docs});
    AgentController& c = ready();
    PairViewModel model;
    model.setController(&c);
    ASSERT_TRUE(spinUntil([&] { return !c.config(); }));
    EXPECT_EQ(model.lostReason(),
              QStringLiteral("This device was disconnected from Pellomar. Pair it again."));

    // The server must be ready to accept a pairing before pair() is pressed below.
    scriptPairing();
    model.setCode(QStringLiteral("ABCDEFGH"));
    model.setName(QStringLiteral("Desk"));
    model.pair();
    ASSERT_TRUE(spinUntil([&] { return c.config().has_value(); }));
    EXPECT_TRUE(model.lostReason().isEmpty());
    EXPECT_EQ(c.status(), AgentStatus::idle()) << "the old reason is no longer the news";
}

TEST_F(PairViewModelTest, LeavingTheScreenWhilePairingRunsIsSafe) {
    Reply paired = Reply::json({{"deviceId", "dev-7"}, {"token", "tok-7"}, {"workspaceName", "Family"}});
    paired.delay = 150ms;
    server.script("POST", "/api/agent/pair", {paired});
    AgentController& c = ready();
    auto model = std::make_unique<PairViewModel>();
    model->setController(&c);
    model->setCode(QStringLiteral("ABCDEFGH"));
    model->setName(QStringLiteral("Desk"));
    model->pair();
    // Destroys the model while the reply is still 150 ms away. The pairing belongs to the
    // controller, so its configuration must still appear although nobody is left to hear the
    // result.
    model.reset();
    EXPECT_TRUE(spinUntil([&] { return c.config().has_value(); }));
}

} // namespace
