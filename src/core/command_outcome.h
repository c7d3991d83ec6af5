#pragma once

#include "core/json.h"

#include <QString>
#include <exception>
#include <optional>
#include <variant>

namespace quillbox {

// What became of one command, as the server is told it: done with its result, failed with a
// reason, or handed back to run later. One of the three, never two at once.
struct Done {
    std::optional<Json> result; // the command's result object; nothing sends none
};

struct Failed {
    QString error;
    std::optional<QString> code; // a machine-readable reason, sent as the result's "code"
};

struct Deferred {
    QString reason;
};

using CommandOutcome = std::variant<Done, Failed, Deferred>;

// The outcome of a command that ended with `failure`: DeferCommand defers it, CommandFailure fails
// it with its message and code, and anything else fails it with its text form.
CommandOutcome outcomeOfFailure(const std::exception_ptr& failure);

} // namespace quillbox
