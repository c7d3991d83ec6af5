#include "core/command_outcome.h"

#include "core/agent_model.h"
#include "core/errors.h"

namespace quillbox {

CommandOutcome outcomeOfFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DeferCommand& defer) {
        return Deferred{defer.message()};
    } catch (const CommandFailure& commandFailure) {
        return Failed{commandFailure.message(), commandFailure.code()};
    } catch (const std::exception& other) {
        return Failed{describeFailure(other), std::nullopt};
    } catch (...) {
        return Failed{QStringLiteral("Unknown error"), std::nullopt};
    }
}

} // namespace quillbox
