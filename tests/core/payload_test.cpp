#include "core/payload.h"

#include "core/agent_model.h"
#include "core/errors.h"

#include <gtest/gtest.h>

using namespace quillbox;

TEST(Payload, ARequiredTextIsMissingUnlessItIsANonEmptyText) {
    const Json payload = Json::parse(R"({"path": "/r/a", "empty": "", "number": 7, "none": null})");
    EXPECT_EQ(payload::requiredText(payload, "path"), QStringLiteral("/r/a"));
    for (const char* key : {"empty", "number", "none", "absent"}) {
        try {
            payload::requiredText(payload, key);
            ADD_FAILURE() << key << " was taken as present";
        } catch (const CommandFailure& failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Missing \"%1\"").arg(QLatin1String(key)));
            EXPECT_EQ(failure.code(), std::nullopt);
        }
    }
}

TEST(Payload, LenientReadersTakeOnlyTheirOwnTypeAndNeverFail) {
    const Json payload =
        Json::parse(R"({"text": "x", "empty": "", "number": 3, "yes": true, "no": false, "word": "true",
                        "list": [1], "none": null})");
    EXPECT_EQ(payload::textIfAny(payload, "text"), QStringLiteral("x"));
    EXPECT_EQ(payload::textIfAny(payload, "empty"), QString());
    EXPECT_EQ(payload::textIfAny(payload, "number"), std::nullopt);
    EXPECT_EQ(payload::textIfAny(payload, "absent"), std::nullopt);
    EXPECT_TRUE(payload::isTrue(payload, "yes"));
    for (const char* key : {"no", "word", "number", "none", "absent"}) {
        EXPECT_FALSE(payload::isTrue(payload, key)) << key;
    }
    ASSERT_NE(payload::optionalArray(payload, "list"), nullptr);
    EXPECT_EQ(*payload::optionalArray(payload, "list"), Json::array({1}));
    EXPECT_EQ(payload::optionalArray(payload, "none"), nullptr);
    EXPECT_EQ(payload::optionalArray(payload, "absent"), nullptr);
    EXPECT_THROW(payload::optionalArray(payload, "text"), TypeError);
}
