#pragma once

#include "core/agent_model.h"

#include <QColor>
#include <QString>

namespace quillbox {

// The words, colour and icon in which every front end (the window's screens, the tray, the
// command line) names the agent's condition, so that they never drift apart.
struct StatusWords {
    // The condition in a few words: "Connected", "Connecting…", "Offline — retrying",
    // "Disconnected", "Choose folders to share", "Stopped", "Paused" or "Paused until 14:30".
    QString label;
    // The shorter form that leads a one-line summary ("Connected · Laptop"): "Connected",
    // "Offline, retrying", "Paused" or "Connecting" (every state on the way to the server).
    QString brief;
    // "green", "blue", "orange", "error" or "grey".
    QString tone;
    // A Material icon name.
    QString icon;

    bool operator==(const StatusWords&) const = default;
};

// The first of these that applies: paused, then the state; a stopped agent that shares nothing
// asks for folders.
StatusWords statusWords(bool paused, bool sharesFolders, AgentState state);
// The same for a pairing and its status.
StatusWords statusWords(const AgentConfig& config, const AgentStatus& status);

// The colour of a tone for text and icons on the window's light or dark surfaces (at least 4.5:1
// on the cards of either theme); an unknown tone is grey.
QColor toneColour(const QString& tone, bool dark);

} // namespace quillbox
