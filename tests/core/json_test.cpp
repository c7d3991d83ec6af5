/*
 * Pins two ways of reading JSON objects. JsonFields is strict: a null counts as absent, but a
 * value of the wrong type raises a TypeError that names the context and the key. The free
 * functions textMember and integerMember are lenient and give an empty or absent result instead.
 * The error tests pass each read through failureOf, which turns the exception into a text to
 * compare.
 */
#include "core/json.h"

#include "core/errors.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// The error text of a read, or empty when it succeeds.
template <typename Read> QString failureOf(Read read) {
    try {
        read();
    } catch (const TypeError& failure) {
        return failure.message();
    }
    // A read that wrongly succeeds gives an empty text, which matches none of the expected
    // messages, so the check still fails.
    return {};
}

} // namespace

TEST(JsonFields, ReadsPresentFieldsAndTreatsNullAsAbsent) {
    const Json object = Json::parse(R"({"name": "a\"b", "size": 12.9, "big": 1e30, "on": true,
                                        "roots": ["/a", "/b"], "gone": null})");
    const JsonFields fields(object, QStringLiteral("Invalid thing"));
    EXPECT_EQ(fields.text("name"), QStringLiteral("a\"b"));
    // The fraction is cut off, not rounded: 12.9 gives 12. A number too large for 64 bits, such as
    // 1e30 below, ends at the largest value.
    EXPECT_EQ(fields.integer("size"), 12);
    EXPECT_EQ(fields.integer("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(fields.optionalFlag("on"), true);
    EXPECT_EQ(fields.optionalTextList("roots"), QStringList({"/a", "/b"}));
    EXPECT_EQ(fields.find("gone"), nullptr);
    EXPECT_EQ(fields.optionalText("gone"), std::nullopt);
    EXPECT_EQ(fields.optionalInteger("missing"), std::nullopt);
    EXPECT_EQ(fields.optionalTextList("missing"), std::nullopt);
    // Not an object: every field is absent.
    EXPECT_EQ(JsonFields(Json::array(), QStringLiteral("Invalid thing")).find("name"), nullptr);
}

TEST(JsonFields, WrongTypesNameTheKeyAndTheExpectedType) {
    const Json object = Json::parse(R"({"name": 5, "size": "12", "on": "yes", "roots": ["/a", 3],
                                        "list": "/a", "gone": null})");
    const JsonFields fields(object, QStringLiteral("Invalid settings"));
    // The third argument goes in front of the key in messages only: the lookup is still for
    // "name", but the error says "newDrives.name".
    const JsonFields drive(object, QStringLiteral("Invalid status"), QStringLiteral("newDrives."));
    // A required read reports null and missing alike. The %1 in the last case must come out
    // untouched, which fails if the finished message is passed through QString::arg. std::function
    // lets reads with different result types share one table.
    const struct {
        std::function<void()> read;
        const char* failure;
    } cases[] = {
        {[&] { fields.optionalText("name"); }, R"(Invalid settings: "name" must be a string)"},
        {[&] { fields.text("gone"); }, R"(Invalid settings: "gone" must be a string)"},
        {[&] { fields.text("missing"); }, R"(Invalid settings: "missing" must be a string)"},
        {[&] { fields.integer("size"); }, R"(Invalid settings: "size" must be a number)"},
        {[&] { fields.integer("missing"); }, R"(Invalid settings: "missing" must be a number)"},
        {[&] { fields.optionalFlag("on"); }, R"(Invalid settings: "on" must be a boolean)"},
        {[&] { fields.optionalTextList("roots"); },
         R"(Invalid settings: "roots" must be an array of strings)"},
        {[&] { fields.optionalTextList("list"); }, R"(Invalid settings: "list" must be an array of strings)"},
        {[&] { drive.text("name"); }, R"(Invalid status: "newDrives.name" must be a string)"},
        {[&] { fields.fail("size", QStringLiteral("must not be %1 negative")); },
         R"(Invalid settings: "size" must not be %1 negative)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.read), QString::fromUtf8(c.failure));
    }
}

TEST(JsonFields, TextArrayKeepsOrderAndText) {
    EXPECT_EQ(textArray({}), Json::array());
    EXPECT_EQ(textArray({QStringLiteral("/b"), QStringLiteral("ä \"q\"")}),
              Json::parse(R"(["/b", "ä \"q\""])"));
}

TEST(JsonMembers, LenientReadsGiveEmptyOrAbsentForWhatIsNotSound) {
    const Json object = Json::parse(R"({"name": "a", "size": 7.9, "wrong": true})");
    EXPECT_EQ(textMember(object, "name"), QStringLiteral("a"));
    // The strict reader would raise here. QString() also equals an empty text, so this does not
    // tell null from empty.
    EXPECT_EQ(textMember(object, "wrong"), QString());
    EXPECT_EQ(textMember(object, "missing"), QString());
    EXPECT_EQ(integerMember(object, "size"), 7);
    EXPECT_EQ(integerMember(object, "name"), std::nullopt);
    EXPECT_EQ(textMember(Json::array({"a"}), "name"), QString());
    EXPECT_EQ(integerMember(Json("text"), "size"), std::nullopt);
}
