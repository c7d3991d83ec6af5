/*
 * GoogleTest finds a PrintTo overload by argument-dependent lookup, so each stands in the
 * namespace of the type it prints: the agent types in quillbox, Qt's in whichever namespace Qt was
 * built with.
 */
#pragma once

// Readable values in test failure messages.
#include "core/agent_model.h"

#include <ostream>

namespace quillbox {

inline void PrintTo(const AgentStatus& status, std::ostream* out) {
    *out << status.toJson().dump();
}
inline void PrintTo(AgentState state, std::ostream* out) {
    *out << stateName(state).toStdString();
}

} // namespace quillbox

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE
