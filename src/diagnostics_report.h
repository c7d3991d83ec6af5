#pragma once

#include "core/agent_model.h"

#include <QString>
#include <optional>

namespace quillbox {

// What a user pastes into a fault report, from the window's "Copy diagnostics" and from
// "quillbox_cli diagnostics": version, system, server, device, state and the agent's folders, then
// the background program's recent log. Never a token or a password.
struct DiagnosticsFolders {
    QString settings;
    QString activity; // holds the background program's log too
    QString previews;
};

// How many of the background program's last log lines the diagnostics carry.
inline constexpr qsizetype diagnosticsLogLines = 200;

// The folders of this user's agent.
DiagnosticsFolders defaultDiagnosticsFolders();

QString diagnosticsReport(const std::optional<AgentConfig>& config, const AgentStatus& status,
                          const DiagnosticsFolders& folders);

// The part after the facts: "Recent log:" and the last lines of the background program's log in
// the activity folder, or a line saying there is none.
QString recentLogSection(const QString& activityFolder);

} // namespace quillbox
