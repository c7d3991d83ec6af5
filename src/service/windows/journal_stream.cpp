#include "service/service_log.h"

namespace quillbox {

bool stderrIsJournal() {
    return false; // Windows has no journal; the program log and standard error hold it
}

} // namespace quillbox
