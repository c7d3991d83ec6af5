/*
 * Pins how AgentStatus turns into JSON and back, and how the small value types beside it behave.
 * For the status, toJson must give one exact text, and fromJson must undo it, fill gaps with
 * defaults and raise TypeError for wrong types. The other tests check the ready-made statuses,
 * AgentConfig::copyWith and the texts of the command exceptions.
 */
#include "core/agent_model.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(AgentStatusJson, WritesSixKeysInOrderWithNulls) {
    // The comparison covers the whole text, so a renamed, reordered or dropped key fails here even
    // where fromJson could still read the result.
    const Json json = AgentStatus::initial().toJson();
    EXPECT_EQ(
        json.dump(),
        R"({"state":"starting","message":null,"lastActivity":null,"commandsRun":0,"indexed":0,"missingRoots":[]})");
}

TEST(AgentStatusJson, RoundTripsEveryState) {
    for (AgentState state : {AgentState::starting, AgentState::online, AgentState::offline,
                             AgentState::unpaired, AgentState::stopped}) {
        // Each field after the state differs from its default, so one that toJson or fromJson
        // loses breaks the equality.
        const AgentStatus status{state,
                                 QStringLiteral("why"),
                                 QStringLiteral("did ✓"),
                                 7,
                                 12345,
                                 QStringList{QStringLiteral("/media/me/USB"), QStringLiteral("/mnt/x")}};
        EXPECT_EQ(AgentStatus::fromJson(status.toJson()), status) << stateName(state).toStdString();
    }
}

TEST(AgentStatusJson, FromJsonToleratesMissingNullAndUnknown) {
    struct Case {
        const char* json;
        AgentStatus expected;
    };
    // A state that is missing, unknown or not even a string reads as stopped. Numbers are cut
    // towards zero, so 3.9 gives 3 and -2.5 gives -2; 1e30 is beyond a 64-bit integer and ends at
    // INT64_MAX.
    const Case cases[] = {
        {R"({})", AgentStatus{AgentState::stopped}},
        {R"({"state":"sleeping"})", AgentStatus{AgentState::stopped}},
        {R"({"state":7})", AgentStatus{AgentState::stopped}},
        {R"({"state":"online","message":null,"lastActivity":null,"commandsRun":null,"indexed":null,"missingRoots":null})",
         AgentStatus{AgentState::online}},
        {R"({"commandsRun":3.9,"indexed":-2.5})", AgentStatus{AgentState::stopped, {}, {}, 3, -2, {}}},
        {R"({"indexed":1e30})", AgentStatus{AgentState::stopped, {}, {}, 0, INT64_MAX, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgentStatus::fromJson(Json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(AgentStatusJson, FromJsonRaisesTypeErrors) {
    // Unlike the state, these fields do not fall back to a default when their type is wrong. One
    // bad element spoils the whole list, and the top level must be an object.
    const char* cases[] = {
        R"({"message":1})",
        R"({"lastActivity":true})",
        R"({"commandsRun":"3"})",
        R"({"indexed":[1]})",
        R"({"missingRoots":"/x"})",
        R"({"missingRoots":["/x",2]})",
        R"([])",
    };
    for (const char* json : cases) {
        EXPECT_THROW(AgentStatus::fromJson(Json::parse(json)), TypeError) << json;
    }
    try {
        // The loop above has already shown that this input throws, so nothing has to fail when the
        // call returns.
        AgentStatus::fromJson(Json::parse(R"({"message":1})"));
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Invalid status: \"message\" must be a string");
    }
}

TEST(AgentStatusConstants, HaveTheirStatesAndMessages) {
    EXPECT_EQ(AgentStatus::initial().state, AgentState::starting);
    EXPECT_EQ(AgentStatus::idle(), (AgentStatus{AgentState::stopped}));
    EXPECT_EQ(AgentStatus::paused().message, QStringLiteral("Paused"));
    EXPECT_EQ(AgentStatus::unpaired(), (AgentStatus{AgentState::unpaired}));
}

TEST(AgentConfig, CopyWithReplacesOnlyWhatIsGiven) {
    const AgentConfig config{QStringLiteral("https://p.example"),
                             QStringLiteral("dev-1"),
                             QStringLiteral("Laptop"),
                             QStringLiteral("Home"),
                             QStringList{QStringLiteral("/home/me")},
                             true,
                             false};
    EXPECT_EQ(config.copyWith(), config);

    AgentConfig paused = config;
    paused.paused = true;
    EXPECT_EQ(config.copyWith(true), paused);

    const AgentConfig moved = config.copyWith(std::nullopt, QStringList{QStringLiteral("/data")});
    EXPECT_EQ(moved.roots, QStringList{QStringLiteral("/data")});
    // Putting the old roots back gives the original again, so the first copy changed nothing else.
    EXPECT_EQ(moved.copyWith(std::nullopt, config.roots), config);
}

TEST(CommandOutcomes, TextFormIsTheMessageAlone) {
    const CommandFailure withCode(QStringLiteral("Not in the trash"), QStringLiteral("not_in_trash"));
    EXPECT_STREQ(withCode.what(), "Not in the trash");
    EXPECT_EQ(withCode.code(), QStringLiteral("not_in_trash"));
    EXPECT_FALSE(CommandFailure(QStringLiteral("x")).code().has_value());
    EXPECT_STREQ(DeferCommand(QStringLiteral("Waiting for /media/me/USB to be plugged in again")).what(),
                 "Waiting for /media/me/USB to be plugged in again");
}

} // namespace
