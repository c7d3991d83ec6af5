/*
 * Resolves the server address afresh on each call, from the environment first, then the built-in
 * constant, ignoring the configured URL.
 */
#include "platform/server_address.h"

#include "core/build_config.h"

namespace quillbox {

QString defaultServerUrl() {
    const QString override = qEnvironmentVariable("PELLOMAR_SERVER_URL");
    return override.isEmpty() ? QString::fromUtf8(build::defaultServerUrl) : override;
}

QString serverFor(const QString& configuredUrl) {
    Q_UNUSED(configuredUrl);
    return defaultServerUrl();
}

} // namespace quillbox
