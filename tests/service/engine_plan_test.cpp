#include "service/engine_plan.h"

#include "support/printers.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// The common starting point: a full pairing with two roots, not paused. It is built anew on each
// call, so a case can change one thing without touching the others.
AgentConfig paired() {
    AgentConfig config;
    config.serverUrl = QStringLiteral("https://pellomar.example");
    config.deviceId = QStringLiteral("dev-1");
    config.deviceName = QStringLiteral("Desk");
    config.workspaceName = QStringLiteral("Home");
    config.roots = {QStringLiteral("/home/me/Docs"), QStringLiteral("/media/me/USB")};
    return config;
}

const QString token = QStringLiteral("tok-1");

TEST(EnginePlan, TheSettingsDecideWhetherAnEngineRuns) {
    AgentConfig paused = paired();
    paused.paused = true;
    AgentConfig pausedWithoutRoots = paused;
    pausedWithoutRoots.roots.clear();
    AgentConfig noRoots = paired();
    noRoots.roots.clear();

    struct Case {
        const char* what;
        std::optional<AgentConfig> config;
        std::optional<QString> token;
        EnginePlan::Mode mode;
    };
    // The rows also fix which reason wins. A missing or empty token counts as no pairing even with
    // a full config, and a paused config without roots is paused, not idle.
    const Case cases[] = {
        {"no pairing", std::nullopt, token, EnginePlan::Mode::unpaired},
        {"no token", paired(), std::nullopt, EnginePlan::Mode::unpaired},
        {"an empty token", paired(), QString(), EnginePlan::Mode::unpaired},
        {"paused", paused, token, EnginePlan::Mode::paused},
        {"paused without roots", pausedWithoutRoots, token, EnginePlan::Mode::paused},
        {"nothing shared", noRoots, token, EnginePlan::Mode::idle},
        {"paired and sharing", paired(), token, EnginePlan::Mode::run},
    };
    for (const Case& c : cases) {
        const EnginePlan plan = planFor(c.config, c.token);
        EXPECT_EQ(plan.mode, c.mode) << c.what;
        // Callers can rely on this both ways: inputs are there in run mode and absent in the other
        // modes.
        EXPECT_EQ(plan.inputs.has_value(), c.mode == EnginePlan::Mode::run) << c.what;
    }
    // The names of the device and the workspace are not among the inputs, which is why renaming
    // either one leaves the engine alone in the next test.
    EXPECT_EQ(planFor(paired(), token).inputs,
              (EngineInputs{QStringLiteral("https://pellomar.example"), QStringLiteral("dev-1"), token,
                            paired().roots, false}));
}

TEST(EnginePlan, OnlyWhatTheEngineRunsOverRestartsIt) {
    const std::optional<EngineInputs> running = planFor(paired(), token).inputs;
    ASSERT_TRUE(running);

    struct Case {
        const char* what;
        std::function<void(AgentConfig&)> change;
        QString token;
        EngineAction action;
    };
    const Case cases[] = {
        {"nothing", [](AgentConfig&) {}, token, EngineAction::keep},
        {"the device's name", [](AgentConfig& c) { c.deviceName = QStringLiteral("Laptop"); }, token,
         EngineAction::keep},
        {"the workspace's name", [](AgentConfig& c) { c.workspaceName = QStringLiteral("Work"); }, token,
         EngineAction::keep},
        {"the token", [](AgentConfig&) {}, QStringLiteral("tok-2"), EngineAction::restart},
        {"the server", [](AgentConfig& c) { c.serverUrl = QStringLiteral("https://other.example"); }, token,
         EngineAction::restart},
        {"the device id", [](AgentConfig& c) { c.deviceId = QStringLiteral("dev-2"); }, token,
         EngineAction::restart},
        {"a root added", [](AgentConfig& c) { c.roots.append(QStringLiteral("/srv/x")); }, token,
         EngineAction::restart},
        {"a root removed", [](AgentConfig& c) { c.roots.removeLast(); }, token, EngineAction::restart},
        {"the roots' order", [](AgentConfig& c) { std::swap(c.roots[0], c.roots[1]); }, token,
         EngineAction::restart},
        {"mobile data", [](AgentConfig& c) { c.allowMobileData = true; }, token, EngineAction::restart},
        {"a pattern excluded",
         [](AgentConfig& c) { c.shares[c.roots[0]].excluded.append(QStringLiteral("*.tmp")); }, token,
         EngineAction::restart},
        {"a folder made read-only", [](AgentConfig& c) { c.shares[c.roots[1]].readOnly = true; }, token,
         EngineAction::restart},
        {"paused", [](AgentConfig& c) { c.paused = true; }, token, EngineAction::stop},
        {"every root removed", [](AgentConfig& c) { c.roots.clear(); }, token, EngineAction::stop},
    };
    for (const Case& c : cases) {
        AgentConfig config = paired();
        c.change(config);
        EXPECT_EQ(actionFor(running, planFor(config, c.token)), c.action) << c.what;
    }
    EXPECT_EQ(actionFor(running, planFor(std::nullopt, token)), EngineAction::end);
    EXPECT_EQ(actionFor(running, planFor(paired(), std::nullopt)), EngineAction::end);
}

TEST(EnginePlan, WithoutAnEngineOnlyARunnablePlanStartsOne) {
    AgentConfig paused = paired();
    paused.paused = true;
    AgentConfig noRoots = paired();
    noRoots.roots.clear();
    EXPECT_EQ(actionFor(std::nullopt, planFor(paired(), token)), EngineAction::start);
    // Paused and idle give keep here, while with a running engine they give stop: there is nothing
    // to stop.
    EXPECT_EQ(actionFor(std::nullopt, planFor(paused, token)), EngineAction::keep);
    EXPECT_EQ(actionFor(std::nullopt, planFor(noRoots, token)), EngineAction::keep);
    EXPECT_EQ(actionFor(std::nullopt, planFor(std::nullopt, std::nullopt)), EngineAction::end);
}

} // namespace
