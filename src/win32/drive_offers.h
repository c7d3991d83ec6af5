#pragma once

#include <string>
#include <vector>

// Which plugged-in drives to offer for sharing. Plain text work, built and tested everywhere.
namespace quillbox::win32 {

// A removable volume in a drive letter.
struct DriveVolume {
    std::u16string root;   // "E:\"
    std::u16string serial; // the volume serial as text, "1A2B-3C4D"
    std::u16string label;  // may be empty
};

struct DriveOffer {
    std::u16string root;
    std::u16string serial;
    std::u16string name; // "<label> (E:)", or "USB drive (E:)" without a label
    bool operator==(const DriveOffer&) const = default;
};

// The volumes to offer, in their order: not with a known serial (the user already decided on it),
// not shared already (a root is the drive or lies on it; drive letters compare without case), and
// each serial once. A serial that is shared on one letter is not offered on another either.
std::vector<DriveOffer> offerableDrives(const std::vector<DriveVolume>& volumes,
                                        const std::vector<std::u16string>& knownSerials,
                                        const std::vector<std::u16string>& roots);

} // namespace quillbox::win32
