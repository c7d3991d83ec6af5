#include "platform/metered_network.h"

#include "win32/connection_cost.h"

namespace quillbox {

namespace {

// Asked at each transfer: the cost follows the connection Windows uses at that moment.
class NetworkCostSource final : public MeteredSource {
public:
    std::optional<bool> isMetered() override { return win32::connectionIsMetered(); }
};

} // namespace

std::shared_ptr<MeteredSource> systemMeteredSource() {
    return std::make_shared<NetworkCostSource>();
}

} // namespace quillbox
