#pragma once

#include <QString>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quillbox::test {

// Marks a folder immutable (the ext4 attribute that `chattr +i` sets) for the life of the object:
// nothing inside can then be renamed or deleted, even by root, while everything can still be read.
// A rename refused for a reason other than another file system is thus shown on any user's machine.
// `held()` is false where the file system or the rights do not allow it; the test then skips.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const QString& path) {
        fd_ = ::open(path.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            return;
        }
        flags_ = flags;
        flags |= FS_IMMUTABLE_FL;
        held_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~ImmutableFolder() {
        if (held_) {
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    bool held() const { return held_; }

private:
    int fd_ = -1;
    int flags_ = 0;
    bool held_ = false;
};

} // namespace quillbox::test
