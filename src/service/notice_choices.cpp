#include "service/notice_choices.h"

#include "files/sandbox.h"

namespace quillbox {

void decideOfferedDrive(const SettingsFiles& settings, const NewDrive& drive, bool share) {
    if (share) {
        checkShareable(drive.root);
    }
    settings.addKnownVolumes({drive.serial});
    if (share) {
        // Made to the folders as stored right now: another program's change is kept.
        settings.updateConfig([&](AgentConfig& config) {
            if (!config.roots.contains(drive.root)) {
                config.roots.append(drive.root);
            }
        });
    }
}

} // namespace quillbox
