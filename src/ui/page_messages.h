#pragma once

#include "core/json.h"

#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <optional>

namespace quillbox {

// A message from the dashboard page that the program acts on.
struct PageMessage {
    enum class Type { Pair, OpenExternal };
    Type type;
    QString code; // Pair: the pairing code
    QUrl url;     // OpenExternal: an http(s) address
};

// Reads what the page posted: a JSON object, either as it is or as its JSON text. Gives nothing
// for everything the program ignores: what does not decode to an object, an unknown `type`, a
// "pair" without a text `code`, an "openExternal" whose `url` is not an http(s) address.
std::optional<PageMessage> decodePageMessage(const QJsonValue& posted);
std::optional<PageMessage> decodePageMessage(const QString& text);

// The script that hands an event object to the page: the page listens for "quillbox-app" and
// finds the object in the event's `detail`.
QString pageEventScript(const Json& event);

// Events of a pairing asked for by the page.
Json pairedEvent();
Json pairFailedEvent(const QString& message);

} // namespace quillbox
