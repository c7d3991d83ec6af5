/*
 * Checks which mounted volumes are offered as new drives. newDrivesIn takes a DriveSources, made
 * of the mount table's text, UUIDs and labels by device and the user's media folders, and leaves
 * out what is known or already shared. The first test feeds it a made-up machine held in memory.
 * The last one lets readDriveSources gather the same data from a temporary tree of device links
 * and passes the result on, so the two halves are tested together. Decoding of udev's escaped
 * names has its own table.
 */
#include "service/linux/mounted_drives.h"

#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace quillbox {
// Must stand in the namespace of NewDrive: GoogleTest finds it by the argument's type and then
// prints readable drives when a comparison fails.
inline void PrintTo(const NewDrive& drive, std::ostream* out) {
    *out << '{' << drive.root.toStdString() << ", " << drive.serial.toStdString() << ", "
         << drive.name.toStdString() << '}';
}
} // namespace quillbox

namespace {

DriveSources machine() {
    DriveSources sources;
    // Lines in the format of /proc/mounts, where a space in a path is written as the octal escape
    // \040. Most rows stand for one reason to offer or leave out a volume: inner lies one level
    // too deep, for example, and THEIRS is in another user's folder.
    sources.mountTable = "/dev/nvme0n1p2 / ext4 rw 0 0\n"
                         "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
                         "proc /proc proc rw 0 0\n"
                         "/dev/sdb1 /media/me/USB vfat rw 0 0\n"
                         "/dev/sdc1 /run/media/me/My\\040Camera exfat rw 0 0\n"
                         "/dev/sdd1 /media/me/NOUUID vfat rw 0 0\n"
                         "/dev/sde1 /media/me/BACKUP ext4 rw 0 0\n"
                         "/dev/sdf1 /media/me/USB2 vfat rw 0 0\n"
                         "/dev/sdg1 /media/me/ZCLONE vfat rw 0 0\n" // same UUID as sdb1
                         "/dev/sdh1 /media/you/THEIRS vfat rw 0 0\n"
                         "/dev/sdi1 /mnt/data ext4 rw 0 0\n"
                         "/dev/sdj1 /media/me/USB/inner vfat rw 0 0\n"
                         "/dev/sdk1 /media/me/STACK vfat rw 0 0\n"
                         "/dev/sdl1 /media/me/STACK vfat rw 0 0\n"; // mounted over sdk1
    // These get a UUID so that its absence can't be the reason they are left out: three are in the
    // wrong place, and sdk1 is hidden under sdl1.
    for (const char* device : {"sdh1", "sdi1", "sdj1", "sdk1"}) {
        sources.uuids.insert(QStringLiteral("/dev/") + QLatin1String(device),
                             QStringLiteral("UUID-") + QLatin1String(device));
    }
    sources.uuids.insert("/dev/nvme0n1p2", "root-uuid");
    sources.uuids.insert("/dev/sdb1", "1234-ABCD");
    sources.uuids.insert("/dev/sdg1", "1234-ABCD");
    sources.uuids.insert("/dev/sdc1", "5E6F-7A8B");
    sources.uuids.insert("/dev/sde1", "0b9c7f3e-aaaa-bbbb-cccc-123456789abc");
    sources.uuids.insert("/dev/sdf1", "CAFE-0001");
    sources.uuids.insert("/dev/sdl1", "TOP-0001");
    // Volumes without a label here are named after the last part of their mount path, which is how
    // BACKUP and USB2 get their names.
    sources.labels.insert("/dev/sdb1", "KINGSTON");
    sources.labels.insert("/dev/sdc1", "Camera Ü");
    sources.labels.insert("/dev/sdl1", "On top");
    sources.mediaFolders = {"/media/me", "/run/media/me"};
    return sources;
}

// Declared in the order the results come in, which is by mount path and not by the mount table,
// where USB stands before BACKUP.
const NewDrive backup{"/media/me/BACKUP", "0b9c7f3e-aaaa-bbbb-cccc-123456789abc", "BACKUP"};
const NewDrive stack{"/media/me/STACK", "TOP-0001", "On top"};
const NewDrive usb{"/media/me/USB", "1234-ABCD", "KINGSTON"};
const NewDrive usb2{"/media/me/USB2", "CAFE-0001", "USB2"};
const NewDrive camera{"/run/media/me/My Camera", "5E6F-7A8B", "Camera Ü"};

TEST(MountedDrives, OffersRemovableVolumesThatAreNeitherKnownNorShared) {
    struct Case {
        const char* what;
        QStringList known;
        QStringList roots;
        QList<NewDrive> drives;
    };
    // Knowing 1234-ABCD leaves out USB and its clone ZCLONE alike. Sharing a folder on USB does
    // not let the clone take its place either. Paths are compared by whole parts, so /media/me/US
    // does not cover /media/me/USB, while /run/media covers the camera below it.
    const Case cases[] = {
        {"nothing decided yet", {}, {}, {backup, stack, usb, usb2, camera}},
        {"decided on", {"1234-ABCD", "5E6F-7A8B"}, {}, {backup, stack, usb2}},
        {"a serial is compared exactly", {"1234-abcd"}, {}, {backup, stack, usb, usb2, camera}},
        {"shared as a whole", {}, {"/media/me/USB"}, {backup, stack, usb2, camera}},
        {"a folder on it shared", {}, {"/media/me/USB/Photos/2024"}, {backup, stack, usb2, camera}},
        {"a root written with a trailing slash", {}, {"/media/me/USB/"}, {backup, stack, usb2, camera}},
        {"shared through a folder above it", {}, {"/run/media"}, {backup, stack, usb, usb2}},
        {"the whole file system shared", {}, {"/"}, {}},
        {"a root that only shares a prefix",
         {},
         {"/media/me/US", "/home/me"},
         {backup, stack, usb, usb2, camera}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(newDrivesIn(machine(), c.known, c.roots), c.drives) << c.what;
    }
    // Not offered whatever is decided: volumes without a UUID, volumes elsewhere than directly in
    // the user's media folders, and a second mount of an offered UUID; a path mounted over counts
    // with its top mount.

    DriveSources nothingMounted = machine();
    // The UUIDs and labels stay filled, so this shows that a device that is present but not
    // mounted is not offered.
    nothingMounted.mountTable.clear();
    EXPECT_TRUE(newDrivesIn(nothingMounted, {}, {}).isEmpty());
    DriveSources noMediaFolders = machine();
    noMediaFolders.mediaFolders.clear();
    EXPECT_TRUE(newDrivesIn(noMediaFolders, {}, {}).isEmpty());
}

TEST(MountedDrives, DecodesUdevEscapesInNames) {
    // An escape is \x and two hex digits; anything else, such as a cut-off \x2 or a plain
    // backslash, stays as it is. The two escapes in Café are the bytes of one UTF-8 letter, so
    // bytes must be decoded before they become text.
    const std::pair<QByteArray, QString> cases[] = {
        {"KINGSTON", "KINGSTON"},       {"My\\x20Disk", "My Disk"}, {"a\\x2fb", "a/b"},
        {"Caf\\xc3\\xa9", "Café"},      {"trail\\x2", "trail\\x2"}, {"bad\\xzz", "bad\\xzz"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [name, decoded] : cases) {
        EXPECT_EQ(decodeUdevName(name), decoded) << name.toStdString();
    }
}

TEST(MountedDrives, ReadsUuidsAndLabelsThroughTheDeviceLinks) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString base = temp.path();
    const QString devices = base + "/dev";
    ASSERT_TRUE(QDir().mkpath(devices + "/disk/by-uuid"));
    ASSERT_TRUE(QDir().mkpath(devices + "/disk/by-label"));
    ASSERT_TRUE(QDir().mkpath(devices + "/mapper"));
    // Empty plain files stand in for the device nodes: only their paths matter, as the ends of the
    // links below.
    for (const char* device : {"sdb1", "dm-0", "sdc1"}) {
        QFile file(devices + "/" + device);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Relative links as udev makes them: from dev/disk/by-uuid, ../../sdb1 leads to dev/sdb1.
    ASSERT_TRUE(QFile::link("../../sdb1", devices + "/disk/by-uuid/1234-ABCD"));
    ASSERT_TRUE(QFile::link("../../dm-0", devices + "/disk/by-uuid/0b9c-luks"));
    ASSERT_TRUE(QFile::link("../../sdb1", devices + "/disk/by-label/My\\x20Stick"));
    // A link whose target is gone must not upset the reading of the others.
    ASSERT_TRUE(QFile::link("../../gone", devices + "/disk/by-label/Dangling"));
    // The mount table names mapper/luks-1 while the UUID link points to dm-0. The two match only
    // if both are resolved to the same file.
    ASSERT_TRUE(QFile::link("../dm-0", devices + "/mapper/luks-1"));

    const QString mounts = base + "/mounts";
    QFile table(mounts);
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(QFile::encodeName(QString("%1/sdb1 /media/me/My\\040Stick vfat rw 0 0\n"
                                          "%1/mapper/luks-1 /media/me/Safe ext4 rw 0 0\n"
                                          "%1/sdc1 /media/me/Plain vfat rw 0 0\n")
                                      .arg(devices)));
    // Closing writes out the buffered text; readDriveSources opens the file by name and could
    // otherwise find it empty.
    table.close();

    const DriveSources sources = readDriveSources(mounts, devices + "/disk", {"/media/me"});
    EXPECT_EQ(sources.mediaFolders, QStringList{"/media/me"});
    EXPECT_EQ(newDrivesIn(sources, {}, {}), (QList<NewDrive>{{"/media/me/My Stick", "1234-ABCD", "My Stick"},
                                                             {"/media/me/Safe", "0b9c-luks", "Safe"}}))
        << "sdc1 has no UUID; the mapped device is found through its link";

    // A missing mount table or disk folder reads as empty, not as an error, and then offers
    // nothing.
    const DriveSources missing = readDriveSources(base + "/no-mounts", base + "/no-disk", {"/media/me"});
    EXPECT_TRUE(missing.mountTable.isEmpty());
    EXPECT_TRUE(missing.uuids.isEmpty());
    EXPECT_TRUE(newDrivesIn(missing, {}, {}).isEmpty());
}

} // namespace
