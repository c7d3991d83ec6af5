#pragma once

#include <optional>

namespace quillbox::files {

// Why the file system refused a write, for the refusals that trying again cannot mend.
enum class WriteFault {
    noSpace,     // the volume is full
    quota,       // the user's share of it is used up
    readOnly,    // the volume takes no writes
    nameRefused, // the file system does not take the name (too long, characters it cannot store)
};

// The lasting fault behind an error number of FileSystemError; nothing for every other error
// (a busy file, a lost connection to a network share, a denied access may pass). The error
// numbers are the platform's (each backend maps its own codes to them).
std::optional<WriteFault> lastingWriteFault(int errorNumber);

} // namespace quillbox::files
