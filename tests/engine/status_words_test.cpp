/*
 * Checks the label, brief text, tone and icon that statusWords gives for combinations of pause,
 * shared folders and agent state, then that the overload taking a config and a status draws the
 * sharing part from the config's roots.
 */
#include "engine/status_words.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// Every front end names each condition with these words; the texts of the home screen and of the
// start screen's status line stay as they were.
TEST(StatusWords, EachConditionHasOneLabelBriefToneAndIcon) {
    struct Row {
        bool paused;
        bool shares;
        AgentState state;
        StatusWords words;
    };
    // A pause outweighs the rest: the first two rows differ in shares and state yet get the same
    // words. For stopped, having no shares changes just the label.
    const Row rows[] = {
        {true, true, AgentState::online, {"Paused", "Paused", "grey", "pause_circle"}},
        {true, false, AgentState::unpaired, {"Paused", "Paused", "grey", "pause_circle"}},
        {false, true, AgentState::online, {"Connected", "Connected", "green", "cloud_done"}},
        {false, true, AgentState::starting, {"Connecting…", "Connecting", "blue", "cloud_sync"}},
        {false,
         true,
         AgentState::offline,
         {"Offline — retrying", "Offline, retrying", "orange", "cloud_off"}},
        {false, true, AgentState::unpaired, {"Disconnected", "Connecting", "error", "link_off"}},
        {false,
         false,
         AgentState::stopped,
         {"Choose folders to share", "Connecting", "grey", "pause_circle"}},
        {false, true, AgentState::stopped, {"Stopped", "Connecting", "grey", "pause_circle"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(statusWords(row.paused, row.shares, row.state), row.words)
            << stateName(row.state).toStdString() << " paused " << row.paused << " shares " << row.shares;
    }
    // One root counts as sharing; clearing the list turns the label to the other text.
    AgentConfig config{{}, {}, QStringLiteral("Laptop"), {}, {QStringLiteral("/a")}};
    EXPECT_EQ(statusWords(config, AgentStatus{AgentState::stopped}).label, QStringLiteral("Stopped"));
    config.roots.clear();
    EXPECT_EQ(statusWords(config, AgentStatus{AgentState::stopped}).label,
              QStringLiteral("Choose folders to share"));
}

} // namespace
