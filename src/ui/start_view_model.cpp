/*
 * Derives the Connect button's three texts from the controller's pairing, status and new drives.
 */
#include "ui/start_view_model.h"

#include "agent_controller.h"
#include "engine/status_words.h"

namespace quillbox {

QString StartViewModel::subtitleFor(const std::optional<AgentConfig>& config, const AgentStatus& status) {
    if (!config) {
        return QStringLiteral("Connect this computer to your Pellomar account");
    }
    return statusWords(*config, status).brief + QStringLiteral(" · ") + config->deviceName;
}

// Recomputes all three texts together and needs a controller to be set, since it is dereferenced
// without a test.
void StartViewModel::rebuild() {
    const auto& config = controller()->config();
    connectIcon_ = config ? QStringLiteral("link") : QStringLiteral("add_link");
    connectSubtitle_ = subtitleFor(config, controller()->status());
    connectBadge_ = controller()->newDrives().isEmpty() ? QString() : QStringLiteral("New drive");
}

} // namespace quillbox
