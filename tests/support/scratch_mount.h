#pragma once

#include <QByteArray>
#include <QString>
#include <sys/mount.h>
#include <unistd.h>

namespace quillbox::test {

// A small tmpfs mounted over a folder for the life of the object (or until unmount()), for the
// faults only a real file system shows: a full disk, a read-only one, a drive unmounted under a
// mount point that stays. Mounting needs root; `mounted()` is false where it is not allowed (an
// unprivileged run, a container without the right), and the test then skips.
class ScratchMount {
public:
    // `options` as mount(8) takes them for tmpfs: "size=256k", "ro,size=64k".
    ScratchMount(const QString& folder, const QByteArray& options) : folder_(folder.toUtf8()) {
        if (::geteuid() != 0) {
            return;
        }
        mounted_ = ::mount("quillbox-test", folder_.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~ScratchMount() { unmount(); }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    // Lazily, as a drive pulled out while something still has it open.
    void unmount() {
        if (mounted_) {
            ::umount2(folder_.constData(), MNT_DETACH);
            mounted_ = false;
        }
    }
    // Mounted again after unmount(), empty.
    bool remount(const QByteArray& options) {
        unmount();
        mounted_ = ::mount("quillbox-test", folder_.constData(), "tmpfs", 0, options.constData()) == 0;
        return mounted_;
    }

private:
    QByteArray folder_;
    bool mounted_ = false;
};

} // namespace quillbox::test
