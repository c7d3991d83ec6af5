#pragma once

#include <QString>

namespace quillbox {

// The agent's version, sent at pairing and with every heartbeat.
QString agentVersion();

// The platform name sent at pairing: "linux" or "windows".
QString platformName();

// The operating system as diagnostics name it: its name in lower case, a space and its version
// ("linux 6.1.0-18-amd64").
QString osDescription();

} // namespace quillbox
