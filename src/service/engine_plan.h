#pragma once

#include "core/agent_model.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {

// What the engine of the background program runs over. A change of any of these makes a new
// engine; other settings (the device and workspace names, the known volumes) do not.
struct EngineInputs {
    QString serverUrl;
    QString deviceId;
    QString token;
    QStringList roots;
    bool allowMobileData = false;
    SharesByRoot shares; // a change of exclusions or of a read-only flag makes a new engine too

    bool operator==(const EngineInputs&) const = default;
};

// What the settings ask of the background program right now.
struct EnginePlan {
    enum class Mode {
        unpaired, // no pairing or no token: nothing to run, the program ends
        paused,   // the user paused the agent
        idle,     // paired, but nothing is shared
        run,      // run an engine over `inputs`
    };
    Mode mode = Mode::unpaired;
    std::optional<EngineInputs> inputs; // present exactly in Mode::run
};

// The plan for the configuration and the token read from the settings folder.
EnginePlan planFor(const std::optional<AgentConfig>& config, const std::optional<QString>& token);

// How to get from the engine that runs (absent when none does) to a plan.
enum class EngineAction {
    keep,    // nothing changes for the engine
    start,   // no engine runs; start one
    restart, // the running engine runs over other inputs; replace it
    stop,    // an engine runs but must not
    end,     // the pairing is gone: stop whatever runs and end the program
};

EngineAction actionFor(const std::optional<EngineInputs>& running, const EnginePlan& plan);

} // namespace quillbox
