#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace quillbox {

class CommandExecutor;

// How a kind of command shares the engine with the others.
enum class CommandLane {
    inTurn,    // one after another, in the order the server sent them
    transfers, // side by side with the other transfers, up to the runner's transfer slots
    previews,  // side by side with the other preview commands, up to the runner's preview slots
};

// One kind of command the agent carries out: the type the server names it by (compared exactly),
// how it runs beside others, and the executor's handler, which reads its own payload.
struct CommandKind {
    const char* name;
    CommandLane lane;
    QCoro::Task<Json> (CommandExecutor::*run)(Json payload);
};

// The kind of that type, or nothing for a type the agent does not know (which runs in turn and
// fails "Unsupported command").
const CommandKind* findCommandKind(const QString& type);

// Whether a command of that type runs beside others instead of waiting its turn.
bool runsSideBySide(const QString& type);

} // namespace quillbox
