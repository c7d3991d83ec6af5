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
    // Leaves the switch for the return below it, the only result that depends on sharesFolders:
    // true gives "Stopped", false gives "Choose folders to share", and brief is "Connecting"
    // either way.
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

QColor toneColour(const QString& tone, bool dark) {
    if (tone == QLatin1String("green")) {
        return dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
    }
    if (tone == QLatin1String("blue")) {
        return dark ? QColor(0x90, 0xCA, 0xF9) : QColor(0x15, 0x65, 0xC0);
    }
    if (tone == QLatin1String("orange")) {
        return dark ? QColor(0xFF, 0xB7, 0x4D) : QColor(0xB5, 0x47, 0x08);
    }
    if (tone == QLatin1String("error")) {
        return dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
    }
    return dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0x61, 0x61, 0x61);
}

} // namespace quillbox
