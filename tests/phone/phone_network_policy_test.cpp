#include "phone/phone_network_policy.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace quillbox;
using quillbox::test::await;

namespace {

class FixedConnectivity final : public Connectivity {
public:
    explicit FixedConnectivity(QList<ConnectionKind> kinds) : kinds_(std::move(kinds)) {}
    QCoro::Task<QList<ConnectionKind>> currentKinds() override {
        ++asked;
        co_return kinds_;
    }
    int asked = 0;

private:
    QList<ConnectionKind> kinds_;
};

TEST(PhoneNetworkPolicy, BlocksOnlyWhenMobileDataIsAllThereIsAndNotAllowed) {
    const std::optional<QString> wait =
        QStringLiteral("Waiting for Wi-Fi (mobile data is off for transfers)");
    struct Case {
        bool allowMobileData;
        QList<ConnectionKind> kinds;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {false, {ConnectionKind::wifi}, std::nullopt},
        {false, {ConnectionKind::ethernet}, std::nullopt},
        {false, {ConnectionKind::mobile, ConnectionKind::wifi}, std::nullopt},
        {false, {ConnectionKind::mobile}, wait},
        {false, {ConnectionKind::other}, wait},
        {false, {}, wait},
        {true, {ConnectionKind::mobile}, std::nullopt},
        {true, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        PhoneNetworkPolicy policy(c.allowMobileData, std::make_shared<FixedConnectivity>(c.kinds));
        EXPECT_EQ(await(policy.blockReason()), c.expected);
    }
}

TEST(AlwaysAllowed, NeverBlocks) {
    EXPECT_FALSE(await(AlwaysAllowed().blockReason()).has_value());
}

TEST(QtConnectivity, AnswersWithoutANetworkBackend) {
    // Wherever Qt has no network information backend the answer is simply empty.
    EXPECT_NO_THROW(await(QtConnectivity().currentKinds()));
}

} // namespace
