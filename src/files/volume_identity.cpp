#include "files/volume_identity.h"

namespace quillbox {

bool sameVolume(const VolumeIdentity& recorded, const VolumeIdentity& now) {
    if (!recorded.uuid.isEmpty() && !now.uuid.isEmpty()) {
        return recorded.uuid == now.uuid;
    }
    if (recorded.device == now.device) {
        return true;
    }
    return !recorded.mountPoint.isEmpty() && recorded.mountPoint == now.mountPoint;
}

} // namespace quillbox
