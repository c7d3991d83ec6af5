#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace quillbox {

// Which file system a folder lies on, as recorded when it is shared: a drive unmounted under a
// mount point that stays leaves the folder in place, on its parent's file system.
struct VolumeIdentity {
    // Linux: the device number (st_dev); Windows: the volume serial.
    std::uint64_t device = 0;
    // Linux: the file system's UUID where it has one (a disk partition; not tmpfs, network or
    // btrfs subvolume devices); Windows: the volume serial as "1A2B-3C4D". Empty when none.
    QString uuid;
    // The folder the file system is mounted at ("/media/me/USB", "E:\").
    QString mountPoint;

    bool operator==(const VolumeIdentity&) const = default;
};

// The identity of the file system that holds the folder; absent when the folder cannot be
// examined (gone, not a folder, not allowed). The backend is per platform.
std::optional<VolumeIdentity> volumeIdentity(const QString& folder);

// Whether `now` is the file system that was recorded: by their UUIDs where both have one (a
// drive plugged in again may get another device number), else by the device number, else by the
// mount point (device numbers of file systems without a UUID may change between boots).
bool sameVolume(const VolumeIdentity& recorded, const VolumeIdentity& now);

} // namespace quillbox
