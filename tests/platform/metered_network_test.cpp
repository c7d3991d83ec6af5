// Transfers and metered connections: held back while the connection is metered unless the user
// allowed it, the choice followed at each transfer; a platform that cannot tell counts as not
// metered. Qt's own backend is asked where the machine has one.
#include "platform/metered_network.h"

#include "settings/network_settings.h"
#include "support/event_loop.h"
#include "support/printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class FixedMetered final : public MeteredSource {
public:
    std::optional<bool> isMetered() override {
        ++asked;
        return value;
    }
    std::optional<bool> value;
    int asked = 0;
};

TEST(MeteredNetworkPolicy, HoldsTransfersBackOnAMeteredConnectionUnlessAllowed) {
    QTemporaryDir dir;
    const SettingsFiles settings(dir.path());
    auto source = std::make_shared<FixedMetered>();
    MeteredNetworkPolicy policy(settings, source);
    struct Case {
        std::optional<bool> metered;
        std::optional<bool> allowed; // absent: the key is not in the settings
        bool waits;
    };
    for (const Case& c :
         {Case{true, std::nullopt, true}, Case{true, false, true}, Case{true, true, false},
          Case{false, false, false}, Case{false, std::nullopt, false}, Case{std::nullopt, false, false}}) {
        source->value = c.metered;
        settings.update(Json{{"qb.meteredTransfers", c.allowed ? Json(*c.allowed) : Json()}});
        const std::optional<QString> reason = await(policy.blockReason());
        if (c.waits) {
            EXPECT_EQ(reason, QStringLiteral("Waiting for a connection that is not metered"));
        } else {
            EXPECT_EQ(reason, std::nullopt);
        }
    }

    // A choice that cannot be read keeps the default.
    source->value = true;
    settings.update(Json{{"qb.meteredTransfers", "yes"}});
    EXPECT_TRUE(await(policy.blockReason()).has_value());
}

TEST(MeteredTransfersSetting, IsOffUntilTurnedOnAndKeepsOtherKeys) {
    QTemporaryDir dir;
    const SettingsFiles settings(dir.path());
    EXPECT_FALSE(meteredTransfersAllowed(settings));
    settings.update(Json{{"qb.paused", true}});
    setMeteredTransfersAllowed(settings, true);
    EXPECT_TRUE(meteredTransfersAllowed(settings));
    setMeteredTransfersAllowed(settings, false);
    EXPECT_FALSE(meteredTransfersAllowed(settings));
    EXPECT_EQ(settings.read().at("qb.paused"), true);
}

// The real backend where there is one (NetworkManager over the system bus); without one, nothing
// is known, which never holds a transfer back.
TEST(QtMeteredSource, AnswersWithTheBackendOrNotAtAll) {
    QtMeteredSource source;
    const std::optional<bool> first = source.isMetered();
    EXPECT_EQ(source.isMetered(), first);
    QTemporaryDir dir;
    MeteredNetworkPolicy policy(SettingsFiles(dir.path()), std::make_shared<QtMeteredSource>());
    const std::optional<QString> reason = await(policy.blockReason());
    EXPECT_EQ(reason.has_value(), first.value_or(false));
}

} // namespace
