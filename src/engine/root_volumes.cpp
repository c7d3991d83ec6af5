#include "engine/root_volumes.h"

namespace quillbox {

RootVolumes::RootVolumes(QHash<QString, VolumeIdentity> known, Identify identify, Recorded recorded)
    : known_(std::move(known)), identify_(std::move(identify)), recorded_(std::move(recorded)) {
    if (!identify_) {
        identify_ = &volumeIdentity;
    }
}

bool RootVolumes::present(const QString& root) {
    const std::optional<VolumeIdentity> now = identify_(root);
    if (!now) {
        return false;
    }
    const auto found = known_.constFind(root);
    if (found != known_.cend() && !sameVolume(*found, *now)) {
        return false; // the folder left behind when its drive went
    }
    if (found == known_.cend() || *found != *now) {
        known_.insert(root, *now);
        if (recorded_) {
            recorded_(root, *now);
        }
    }
    return true;
}

Json RootVolumes::toJson(const VolumeIdentity& identity) {
    return Json{{"device", identity.device},
                {"uuid", toUtf8(identity.uuid)},
                {"mountPoint", toUtf8(identity.mountPoint)}};
}

Json RootVolumes::toJson(const QHash<QString, VolumeIdentity>& volumes) {
    Json object = Json::object();
    for (auto it = volumes.cbegin(); it != volumes.cend(); ++it) {
        object[toUtf8(it.key())] = toJson(it.value());
    }
    return object;
}

QHash<QString, VolumeIdentity> RootVolumes::fromJson(const Json& value) {
    QHash<QString, VolumeIdentity> volumes;
    if (!value.is_object()) {
        return volumes;
    }
    for (const auto& [root, entry] : value.items()) {
        if (!entry.is_object()) {
            continue;
        }
        const auto device = entry.find("device");
        const auto uuid = entry.find("uuid");
        const auto mountPoint = entry.find("mountPoint");
        if (device == entry.end() || !device->is_number_unsigned() || uuid == entry.end() ||
            !uuid->is_string() || mountPoint == entry.end() || !mountPoint->is_string()) {
            continue;
        }
        volumes.insert(fromUtf8(root),
                       VolumeIdentity{device->get<std::uint64_t>(), fromUtf8(uuid->get<std::string>()),
                                      fromUtf8(mountPoint->get<std::string>())});
    }
    return volumes;
}

} // namespace quillbox
