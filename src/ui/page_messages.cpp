/*
 * Translates between the dashboard page's JSON and the program's types. Incoming messages, posted
 * as text or as an object, are brought to the same Json form and checked by decodeObject, which
 * yields a message only when the type and its field are both usable. Outgoing events are built as
 * Json and wrapped in a script that dispatches them in the page.
 */
#include "ui/page_messages.h"

#include "ui/navigation_policy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillbox {

namespace {

std::optional<PageMessage> decodeObject(const Json& message) {
    if (!message.is_object()) {
        return std::nullopt;
    }
    const auto type = message.find("type");
    // The string check has to precede any use of the value; get<std::string>() on another JSON
    // type throws, which is why the fields below are checked the same way.
    if (type == message.end() || !type->is_string()) {
        return std::nullopt;
    }
    if (*type == "pair") {
        const auto code = message.find("code");
        if (code == message.end() || !code->is_string()) {
            return std::nullopt;
        }
        return PageMessage{PageMessage::Type::Pair, fromUtf8(code->get<std::string>()), {}};
    }
    if (*type == "openExternal") {
        const auto url = message.find("url");
        if (url == message.end() || !url->is_string()) {
            return std::nullopt;
        }
        QUrl address = externalBrowserUrl(fromUtf8(url->get<std::string>()));
        if (!address.isValid()) {
            return std::nullopt;
        }
        return PageMessage{PageMessage::Type::OpenExternal, {}, std::move(address)};
    }
    return std::nullopt;
}

} // namespace

std::optional<PageMessage> decodePageMessage(const QString& text) {
    // With exceptions off, malformed text comes back as a discarded value, which must be tested
    // before use.
    const Json message = Json::parse(toUtf8(text), nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        return std::nullopt;
    }
    return decodeObject(message);
}

std::optional<PageMessage> decodePageMessage(const QJsonValue& posted) {
    if (posted.isString()) {
        return decodePageMessage(posted.toString());
    }
    if (!posted.isObject()) {
        return std::nullopt;
    }
    // Qt's object is written out and parsed again so that both forms of a message pass through the
    // same checks.
    const QByteArray text = QJsonDocument(posted.toObject()).toJson(QJsonDocument::Compact);
    const Json message = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (message.is_discarded()) {
        return std::nullopt;
    }
    return decodeObject(message);
}

QString pageEventScript(const Json& event) {
    // ASCII-only JSON: nothing in the text can end the script's string or be read as a line end.
    const std::string detail = event.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
    // The JSON is inserted unquoted, as a JavaScript object literal, so the page receives an
    // object and need not parse it.
    return QStringLiteral("window.dispatchEvent(new CustomEvent('quillbox-app', { detail: ") +
           fromUtf8(detail) + QStringLiteral(" }))");
}

Json pairedEvent() {
    return Json{{"type", "paired"}};
}

Json pairFailedEvent(const QString& message) {
    return Json{{"type", "pairFailed"}, {"message", toUtf8(message)}};
}

} // namespace quillbox
