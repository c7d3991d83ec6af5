#include "engine/status_words.h"

#include "core/timed_pause.h"

namespace quillbox {

StatusWords statusWords(bool paused, bool sharesFolders, AgentState state) {
    const QString grey = QStringLiteral("grey");
    const QString pauseIcon = QStringLiteral("pause_circle");
    const QString connecting = QStringLiteral("Connecting");
    if (paused) {
        return {QStringLiteral("Paused"), QStringLiteral("Paused"), grey, pauseIcon};
    }
    switch (state) {
    case AgentState::online:
        return {QStringLiteral("Connected"), QStringLiteral("Connected"), QStringLiteral("green"),
                QStringLiteral("cloud_done")};
    case AgentState::starting:
        return {QStringLiteral("Connecting…"), connecting, QStringLiteral("blue"),
                QStringLiteral("cloud_sync")};
    case AgentState::offline:
        return {QStringLiteral("Offline — retrying"), QStringLiteral("Offline, retrying"),
                QStringLiteral("orange"), QStringLiteral("cloud_off")};
    case AgentState::unpaired:
        return {QStringLiteral("Disconnected"), connecting, QStringLiteral("error"),
                QStringLiteral("link_off")};
    case AgentState::stopped:
        break;
    }
    return {sharesFolders ? QStringLiteral("Stopped") : QStringLiteral("Choose folders to share"), connecting,
            grey, pauseIcon};
}

StatusWords statusWords(const AgentConfig& config, const AgentStatus& status) {
    StatusWords words = statusWords(config.paused, !config.roots.isEmpty(), status.state);
    if (config.paused) {
        words.label = pausedLabel(config.pausedUntil);
        words.brief = words.label;
    }
    return words;
}

} // namespace quillbox
