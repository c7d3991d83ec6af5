#pragma once

#include <QString>

namespace quillbox {

// The server the agent talks to: the address built in (CMake's QUILLBOX_DEFAULT_SERVER_URL), or
// the environment variable PELLOMAR_SERVER_URL when it is set and not empty.
QString defaultServerUrl();

// The server the engine connects to for a configured server URL: always defaultServerUrl(). The
// configured URL stays in the configuration, where the window uses it for the dashboard.
QString serverFor(const QString& configuredUrl);

} // namespace quillbox
