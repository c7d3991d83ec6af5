#pragma once

#include <QString>

namespace quillbox {

// The agent's version, sent at pairing and with every heartbeat.
QString agentVersion();

// The platform name sent at pairing: "linux" or "windows".
QString platformName();

} // namespace quillbox
