// Plugged-in drives on Windows: removable drive letters that hold a volume, told apart by the
// volume's serial and named by its label (win32/volumes.h, win32/drive_offers.h).
#include "service/new_drives.h"

#include "win32/drive_offers.h"
#include "win32/volumes.h"

namespace quillbox {

namespace {

std::vector<std::u16string> texts(const QStringList& list) {
    std::vector<std::u16string> result;
    result.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& text : list) {
        result.push_back(text.toStdU16String());
    }
    return result;
}

} // namespace

QList<NewDrive> currentNewDrives(const QStringList& knownSerials, const QStringList& roots) {
    QList<NewDrive> drives;
    for (const win32::DriveOffer& offer :
         win32::offerableDrives(win32::removableVolumes(), texts(knownSerials), texts(roots))) {
        drives.append(NewDrive{QString::fromStdU16String(offer.root), QString::fromStdU16String(offer.serial),
                               QString::fromStdU16String(offer.name)});
    }
    return drives;
}

} // namespace quillbox
