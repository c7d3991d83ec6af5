// Messages from the dashboard page and the events sent back to it.
#include "ui/page_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// Text that fails to parse gives an empty object here, not an error, so a typo in a row that
// expects "ignored" would go unnoticed.
QJsonValue object(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// "pair:CODE", "open:URL" or "ignored".
std::string describe(const std::optional<PageMessage>& message) {
    // Flattens the decoded message to one string so that a table row can state the whole outcome.
    // Whatever is not Pair is described as an open, so a further message type would need its own
    // branch here.
    if (!message) {
        return "ignored";
    }
    if (message->type == PageMessage::Type::Pair) {
        return "pair:" + message->code.toStdString();
    }
    return "open:" + message->url.toString().toStdString();
}

} // namespace

TEST(PageMessages, DecodesObjectsAndTheirJsonTextAlike) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // The raw strings use the delimiter j because the JSON contains a parenthesis followed by a
    // quote, as in alert(1)", which would end a plain raw string early. A pair code is passed on
    // exactly as sent, blanks or empty text included, but must be a JSON string; a number or null
    // makes the whole message ignored. Type names are matched by case, and unknown extra members
    // do no harm.
    const Case cases[] = {
        {R"j({"type":"pair","code":"ABCD-EFGH"})j", "pair:ABCD-EFGH"},
        {R"j({"code":" abcd efgh ","type":"pair","extra":[1,2]})j", "pair: abcd efgh "},
        {R"j({"type":"pair","code":""})j", "pair:"},
        {R"j({"type":"pair"})j", "ignored"},
        {R"j({"type":"pair","code":12345678})j", "ignored"},
        {R"j({"type":"pair","code":null})j", "ignored"},
        {R"j({"type":"pair","code":{"value":"ABCD"}})j", "ignored"},
        {R"j({"type":"openExternal","url":"https://example.org/help"})j", "open:https://example.org/help"},
        {R"j({"type":"openExternal","url":"http://example.org/"})j", "open:http://example.org/"},
        {R"j({"type":"openExternal","url":"javascript:alert(1)"})j", "ignored"},
        {R"j({"type":"openExternal","url":"file:///etc/passwd"})j", "ignored"},
        {R"j({"type":"openExternal","url":"smb://server/share"})j", "ignored"},
        {R"j({"type":"openExternal"})j", "ignored"},
        {R"j({"type":"openExternal","url":["https://example.org"]})j", "ignored"},
        {R"j({"type":"unpair"})j", "ignored"},
        {R"j({"type":"PAIR","code":"ABCD"})j", "ignored"},
        {R"j({"type":null,"code":"ABCD"})j", "ignored"},
        {R"j({"code":"ABCD"})j", "ignored"},
        {R"j({})j", "ignored"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(decodePageMessage(object(c.json))), c.expected) << "object " << c.json;
        // The same JSON again, now as a string value: a page may post an object or its text, and
        // both must decode alike.
        EXPECT_EQ(describe(decodePageMessage(QJsonValue(QString::fromUtf8(c.json)))), c.expected)
            << "text " << c.json;
    }
}

TEST(PageMessages, IgnoresWhatIsNotAnObject) {
    // Text is unwrapped once only: a JSON string that itself holds the text of a pair message is
    // ignored, as is an array around one. Text that is cut short or has something after the object
    // is ignored too, not partly read.
    const QJsonValue values[] = {
        QJsonValue(),
        QJsonValue(true),
        QJsonValue(42),
        QJsonValue(QJsonArray{QStringLiteral("pair"), QStringLiteral("ABCD")}),
        QJsonValue(QStringLiteral("pair")),
        QJsonValue(QStringLiteral("")),
        QJsonValue(QStringLiteral("[{\"type\":\"pair\",\"code\":\"ABCD\"}]")),
        QJsonValue(QStringLiteral("\"{\\\"type\\\":\\\"pair\\\",\\\"code\\\":\\\"ABCD\\\"}\"")),
        QJsonValue(QStringLiteral("{\"type\":\"pair\",\"code\":\"ABCD\"")),
        QJsonValue(QStringLiteral("{\"type\":\"pair\",\"code\":\"ABCD\"} trailing")),
    };
    for (const auto& value : values) {
        // A QJsonDocument can hold only an array or an object, so the value is put in an array to
        // print it.
        EXPECT_FALSE(decodePageMessage(value)) << QJsonDocument(QJsonArray{value}).toJson().toStdString();
    }
}

TEST(PageMessages, EventScriptsDispatchTheEventObjectAsJson) {
    // These comparisons are of text, so they also fix the spacing and the order of the members,
    // type before message.
    EXPECT_EQ(
        pageEventScript(pairedEvent()),
        QStringLiteral(
            "window.dispatchEvent(new CustomEvent('quillbox-app', { detail: {\"type\":\"paired\"} }))"));
    EXPECT_EQ(
        pageEventScript(pairFailedEvent(QStringLiteral("Invalid or expired pairing code"))),
        QStringLiteral("window.dispatchEvent(new CustomEvent('quillbox-app', { detail: "
                       "{\"type\":\"pairFailed\",\"message\":\"Invalid or expired pairing code\"} }))"));
}

TEST(PageMessages, AMessageTextCannotBreakOutOfTheEventObject) {
    // The event object is pasted into script source, so this text gathers what could end it early:
    // a quote with closing brackets, the line separator U+2028, a closing script tag, a backslash
    // and a single quote.
    const QString hostile = QStringLiteral("\"}));alert(1);({\" \u2028 </script> \\ '");
    const QString script = pageEventScript(pairFailedEvent(hostile));
    const QString prefix = QStringLiteral("window.dispatchEvent(new CustomEvent('quillbox-app', { detail: ");
    const QString suffix = QStringLiteral(" }))");
    ASSERT_TRUE(script.startsWith(prefix));
    ASSERT_TRUE(script.endsWith(suffix));
    // Cuts away the fixed wrapper on both sides, leaving just the JSON; the two assertions above
    // make these lengths valid.
    const QString detail = script.mid(prefix.size(), script.size() - prefix.size() - suffix.size());
    // Plain ASCII JSON that reads back as exactly the object sent.
    for (const QChar c : detail) {
        // U+2028 must therefore arrive as an escape sequence, not as the character itself.
        EXPECT_LT(c.unicode(), 0x80);
    }
    const Json parsed = Json::parse(toUtf8(detail));
    EXPECT_EQ(parsed, pairFailedEvent(hostile));
}
