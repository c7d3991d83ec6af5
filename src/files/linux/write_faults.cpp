#include "files/write_faults.h"

#include <cerrno>

namespace quillbox::files {

std::optional<WriteFault> lastingWriteFault(int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
        return WriteFault::noSpace;
    case EDQUOT:
        return WriteFault::quota;
    case EROFS:
        return WriteFault::readOnly;
    case ENAMETOOLONG:
    case EILSEQ: // a name in characters the file system cannot store
        return WriteFault::nameRefused;
    default:
        return std::nullopt;
    }
}

} // namespace quillbox::files
