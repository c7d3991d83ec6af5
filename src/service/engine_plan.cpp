#include "service/engine_plan.h"

namespace quillbox {

EnginePlan planFor(const std::optional<AgentConfig>& config, const std::optional<QString>& token) {
    if (!config || !token || token->isEmpty()) {
        return {EnginePlan::Mode::unpaired};
    }
    if (config->paused) {
        return {EnginePlan::Mode::paused};
    }
    if (config->roots.isEmpty()) {
        return {EnginePlan::Mode::idle};
    }
    return {EnginePlan::Mode::run, EngineInputs{config->serverUrl, config->deviceId, *token, config->roots,
                                                config->allowMobileData, config->shares}};
}

EngineAction actionFor(const std::optional<EngineInputs>& running, const EnginePlan& plan) {
    switch (plan.mode) {
    case EnginePlan::Mode::unpaired:
        return EngineAction::end;
    case EnginePlan::Mode::paused:
    case EnginePlan::Mode::idle:
        return running ? EngineAction::stop : EngineAction::keep;
    case EnginePlan::Mode::run:
        break;
    }
    if (!running) {
        return EngineAction::start;
    }
    // Compares the inputs as a whole: one more root is enough for a restart.
    return *running == plan.inputs ? EngineAction::keep : EngineAction::restart;
}

} // namespace quillbox
