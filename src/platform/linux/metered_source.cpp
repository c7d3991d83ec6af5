#include "platform/metered_network.h"

namespace quillbox {

std::shared_ptr<MeteredSource> systemMeteredSource() {
    return std::make_shared<QtMeteredSource>();
}

} // namespace quillbox
