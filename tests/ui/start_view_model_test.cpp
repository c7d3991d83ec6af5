/*
 * Checks the subtitle, icon and badge that the start screen's connect button gets for a given
 * pairing and agent status. A table calls the static subtitleFor() directly, with no controller
 * involved. The fixture tests instead attach a model to a controller with setController(), then
 * pair or decide on a drive, and expect the model to have caught up by the time the awaited call
 * returns.
 */
#include "ui/start_view_model.h"

#include "ui/support/controller_fixture.h"

#include "support/event_loop.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// The braces fill the first four fields; paused is set separately by name.
AgentConfig named(const QString& name, bool paused = false) {
    AgentConfig config{QStringLiteral("https://pellomar.example"), QStringLiteral("dev-1"), name,
                       QStringLiteral("Home")};
    config.paused = paused;
    return config;
}

TEST(StartViewModelTable, TheConnectSubtitleFollowsPairingPauseAndState) {
    struct Row {
        std::optional<AgentConfig> config;
        AgentState state;
        const char* subtitle;
    };
    // The rows fix an order of precedence. Without a pairing the state is ignored, a pause hides
    // the state, and only then does the state choose the words. Anything but online or offline
    // reads "Connecting", and an empty name still keeps the separator.
    const Row rows[] = {
        {std::nullopt, AgentState::online, "Connect this computer to your Pellomar account"},
        {std::nullopt, AgentState::unpaired, "Connect this computer to your Pellomar account"},
        {named("Laptop", true), AgentState::online, "Paused · Laptop"},
        {named("Laptop", true), AgentState::offline, "Paused · Laptop"},
        {named("Laptop"), AgentState::online, "Connected · Laptop"},
        {named(""), AgentState::online, "Connected · "},
        {named("Laptop"), AgentState::offline, "Offline, retrying · Laptop"},
        {named("Laptop"), AgentState::starting, "Connecting · Laptop"},
        {named("Laptop"), AgentState::stopped, "Connecting · Laptop"},
        {named("Laptop"), AgentState::unpaired, "Connecting · Laptop"},
    };
    for (const Row& row : rows) {
        // The message and activity are filled in to show that neither finds its way into the
        // subtitle.
        AgentStatus status{row.state, QStringLiteral("a message"), QStringLiteral("an activity")};
        EXPECT_EQ(StartViewModel::subtitleFor(row.config, status), QString::fromUtf8(row.subtitle))
            << "state " << stateName(row.state).toStdString() << (row.config ? " paired" : " not paired");
    }
}

class StartViewModelTest : public ControllerFixture {};

TEST_F(StartViewModelTest, FollowsTheControllerFromUnpairedToPairedWithANewDrive) {
    StartViewModel model;
    AgentController& c = ready();
    QSignalSpy changes(&model, &StartViewModel::changed);
    model.setController(&c);
    EXPECT_EQ(model.connectIcon(), QStringLiteral("add_link"));
    EXPECT_EQ(model.connectSubtitle(), QStringLiteral("Connect this computer to your Pellomar account"));
    EXPECT_TRUE(model.connectBadge().isEmpty());

    scriptPairing();
    // Attaching the controller may already have raised the signal, so only the changes after this
    // point count.
    const int before = changes.count();
    await(c.pair(QStringLiteral("ABCD-EFGH"), QStringLiteral("Desk"), server.url()));
    EXPECT_GT(changes.count(), before) << "rebuilt on the controller's notification";
    EXPECT_EQ(model.connectIcon(), QStringLiteral("link"));
    EXPECT_EQ(model.connectSubtitle(), QStringLiteral("Connecting · Desk")) << "idle, not yet online";
}

TEST_F(StartViewModelTest, ANewDriveOnOfferShowsTheBadgeUntilItIsDecided) {
    storePairing({docs});
    const NewDrive stick{base + QStringLiteral("/stick"), QStringLiteral("UUID-1"), QStringLiteral("STICK")};
    AgentController& c = background({AgentStatus{AgentState::online}, {stick}});
    StartViewModel model;
    // The drive was on offer before the model existed, so attaching has to read the current state
    // and not wait for the next notification.
    model.setController(&c);
    EXPECT_EQ(model.connectSubtitle(), QStringLiteral("Connected · Laptop"));
    EXPECT_EQ(model.connectBadge(), QStringLiteral("New drive"));

    // False declines the drive. Any decision ends the offer, so the badge must go although nothing
    // was shared.
    await(c.decideNewDrive(stick, false));
    EXPECT_TRUE(model.connectBadge().isEmpty());
}

} // namespace
