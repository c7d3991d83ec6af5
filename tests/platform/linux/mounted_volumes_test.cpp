/*
 * Feeds literal mount tables and path lists to the parsing and filtering functions, so the results
 * do not depend on what is mounted on the machine. mountPointsIn() and mountsIn() turn table text
 * into paths, and removableVolumes() picks from such paths those lying directly in a given media
 * folder.
 */
#include "platform/linux/mounted_volumes.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(MountedVolumes, ReadsMountPointsWithTheKernelsEscapes) {
    // Escapes are three octal digits for one byte: \040 is a space, \011 a tab, \134 a backslash,
    // and \303\234 are the two UTF-8 bytes of Ü, which must be joined before decoding. "\04" is a
    // digit short and stays as it is.
    const QByteArray table = "/dev/vda1 / ext4 rw,relatime 0 0\n"
                             "proc /proc proc rw,nosuid 0 0\n"
                             "/dev/sdb1 /media/me/My\\040Disk vfat rw,uid=1000 0 0\n"
                             "/dev/sdc1 /media/me/tab\\011and\\134slash exfat rw 0 0\n"
                             "/dev/sdd1 /run/media/me/CAMERA\\040\\303\\234 vfat rw 0 0\n"
                             "\n"
                             "broken-line\n"
                             "/dev/sde1 /media/me/odd\\04 vfat rw 0 0\n";
    EXPECT_EQ(mountPointsIn(table),
              (QStringList{"/", "/proc", "/media/me/My Disk", "/media/me/tab\tand\\slash",
                           "/run/media/me/CAMERA Ü", "/media/me/odd\\04"}));
}

TEST(MountedVolumes, RemovableVolumesLieDirectlyInAMediaFolder) {
    const QStringList media{"/media/me", "/run/media/me"};
    // "/media/meadow/Y" begins with the text "/media/me" but lies in another folder, so comparing
    // bare prefixes would be wrong. USB is listed twice and must come out once, with the result
    // sorted.
    const QStringList mountPoints{
        "/",
        "/home",
        "/media/me/USB",
        "/run/media/me/CAMERA",
        "/media/me/USB",
        "/media/you/X",
        "/media/me",
        "/media/me/USB/inner",
        "/media/meadow/Y",
        "/media/me/../etc",
        "/media/me/A Disk",
    };
    EXPECT_EQ(removableVolumes(mountPoints, media),
              (QStringList{"/media/me/A Disk", "/media/me/USB", "/run/media/me/CAMERA"}));
    EXPECT_TRUE(removableVolumes(mountPoints, {}).isEmpty());
}

} // namespace

namespace {

TEST(MountedVolumes, ReadsSourcesBesideTheirMountPoints) {
    const QByteArray table = "/dev/sdb1 /media/me/My\\040Disk vfat rw 0 0\n"
                             "/dev/mapper/luks\\040x /media/me/Safe ext4 rw 0 0\n"
                             "broken-line\n";
    EXPECT_EQ(mountsIn(table), (QList<MountEntry>{{"/dev/sdb1", "/media/me/My Disk"},
                                                  {"/dev/mapper/luks x", "/media/me/Safe"}}));
}

} // namespace
