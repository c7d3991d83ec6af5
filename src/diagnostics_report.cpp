#include "diagnostics_report.h"

#include "activity/activity_log.h"
#include "activity/program_log.h"
#include "core/platform_info.h"
#include "engine/agent_folders.h"
#include "engine/status_words.h"
#include "settings/settings_files.h"

#include <QDir>
#include <QStringList>

namespace quillbox {

DiagnosticsFolders defaultDiagnosticsFolders() {
    return {QDir::toNativeSeparators(SettingsFiles::defaultDir()),
            QDir::toNativeSeparators(ActivityLog::defaultDir()), agentPreviewFolder()};
}

QString diagnosticsReport(const std::optional<AgentConfig>& config, const AgentStatus& status,
                          const DiagnosticsFolders& folders) {
    QStringList lines{
        QStringLiteral("Quillbox %1").arg(agentVersion()),
        QStringLiteral("System: %1 (%2)").arg(osDescription(), platformName()),
    };
    if (config) {
        lines.append(QStringLiteral("Server: ") + config->serverUrl);
        lines.append(QStringLiteral("Device: %1 (%2)").arg(config->deviceName, config->deviceId));
        lines.append(QStringLiteral("Workspace: ") + config->workspaceName);
        lines.append(QStringLiteral("Status: ") + statusWords(*config, status).label);
        lines.append(QStringLiteral("Shared folders: %1%2")
                         .arg(config->roots.size())
                         .arg(status.missingRoots.isEmpty()
                                  ? QString()
                                  : QStringLiteral(" (%1 not plugged in)").arg(status.missingRoots.size())));
    } else {
        lines.append(QStringLiteral("Not paired"));
    }
    lines.append(
        QStringLiteral("Indexed items: %1, operations run: %2").arg(status.indexed).arg(status.commandsRun));
    if (status.message) {
        lines.append(QStringLiteral("Message: ") + *status.message);
    }
    lines.append(QStringLiteral("Settings folder: ") + folders.settings);
    lines.append(QStringLiteral("Activity folder: ") + folders.activity);
    lines.append(QStringLiteral("Preview folder: ") + folders.previews);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString recentLogSection(const QString& activityFolder) {
    const QStringList lines = recentProgramLog(activityFolder, diagnosticsLogLines);
    if (lines.isEmpty()) {
        return QStringLiteral("Recent log: none yet\n");
    }
    return QStringLiteral("Recent log:\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace quillbox
