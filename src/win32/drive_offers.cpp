/*
 * Picks the removable volumes worth offering for sharing. A list of settled serials starts with
 * the known ones, grows by the serials of volumes that hold a shared root and then by each volume
 * offered, so that one lookup covers all these reasons to leave a volume out.
 */
#include "win32/drive_offers.h"

#include <algorithm>

namespace quillbox::win32 {

namespace {

char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Whether a shared root is the drive itself or lies on it: "E:", "E:\" or "e:/Photos" for "E:\".
bool onDrive(const std::u16string& root, const std::u16string& drive) {
    if (root.size() < 2 || drive.size() < 2 || root[1] != u':' || upper(root[0]) != upper(drive[0])) {
        return false;
    }
    // A third character other than a separator, as in "E:Photos", makes a path relative to the
    // drive's current folder, which does not count.
    return root.size() == 2 || isSeparator(root[2]);
}

bool contains(const std::vector<std::u16string>& list, const std::u16string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

std::vector<DriveOffer> offerableDrives(const std::vector<DriveVolume>& volumes,
                                        const std::vector<std::u16string>& knownSerials,
                                        const std::vector<std::u16string>& roots) {
    std::vector<std::u16string> dealtWith = knownSerials;
    // This pass must end before any offer is made: with one serial on E: and F: and a root on F:,
    // E: comes first and would otherwise be offered.
    for (const DriveVolume& volume : volumes) {
        if (std::any_of(roots.begin(), roots.end(),
                        [&](const auto& root) { return onDrive(root, volume.root); })) {
            dealtWith.push_back(volume.serial);
        }
    }
    std::vector<DriveOffer> offers;
    for (const DriveVolume& volume : volumes) {
        if (volume.serial.empty() || volume.root.size() < 2 || contains(dealtWith, volume.serial)) {
            continue;
        }
        dealtWith.push_back(volume.serial); // the same volume twice (a clone) is offered once
        const std::u16string letter = volume.root.substr(0, 2);
        const std::u16string name =
            (volume.label.empty() ? u"USB drive" : volume.label) + u" (" + letter + u")";
        offers.push_back({volume.root, volume.serial, name});
    }
    return offers;
}

} // namespace quillbox::win32
