#include "files/write_faults.h"

#include <cerrno>

namespace quillbox::files {

// The Windows backends map a full disk and a full quota to ENOSPC, a write-protected volume to
// EROFS, and a name that is too long or not allowed to ENAMETOOLONG and EILSEQ.
std::optional<WriteFault> lastingWriteFault(int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
        return WriteFault::noSpace;
    case EROFS:
        return WriteFault::readOnly;
    case ENAMETOOLONG:
    case EILSEQ:
        return WriteFault::nameRefused;
    default:
        return std::nullopt;
    }
}

} // namespace quillbox::files
