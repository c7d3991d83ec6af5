#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace quillbox {

// Everything on the wire and on disk is ordered JSON: key order is part of several formats.
using Json = nlohmann::ordered_json;

inline std::string toUtf8(const QString& text) {
    return text.toStdString();
}
inline QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The JSON type's name as used in type-error messages ("a string", "a number", ...).
const char* jsonTypeName(const Json& value);

// A JSON number as a whole number: fractions are truncated toward zero, values beyond the 64-bit
// range are clamped to it. The value must be a number.
std::int64_t jsonToInteger(const Json& number);

// The texts as a JSON array of strings.
Json textArray(const QStringList& texts);

// Lenient reads of one member, for records that other programs (or the server) wrote and that are
// taken as far as they are sound: a member that is missing or of another type reads as empty or
// absent, as does any member of a value that is no object.
QString textMember(const Json& object, const char* key);                        // empty unless it is a string
std::optional<std::int64_t> integerMember(const Json& object, const char* key); // absent unless a number

// Typed reads of an object's fields. A missing or null field is absent; a field of another type
// raises a TypeError "<context>: \"<key>\" must be <type>", for instance
// "Invalid settings: \"roots\" must be an array of strings".
class JsonFields {
public:
    // `object` must outlive the reader. `keyPrefix` goes before every key in error texts
    // ("newDrives." for the members of one drive).
    JsonFields(const Json& object, QString context, QString keyPrefix = {});

    // The field, or null when it is missing or null.
    const Json* find(const char* key) const;

    std::optional<QString> optionalText(const char* key) const;
    QString text(const char* key) const;                                // also fails when absent
    std::optional<std::int64_t> optionalInteger(const char* key) const; // fractions truncated
    std::int64_t integer(const char* key) const;                        // also fails when absent
    std::optional<bool> optionalFlag(const char* key) const;
    std::optional<QStringList> optionalTextList(const char* key) const;

    // "<context>: \"<key>\" <rule>".
    [[noreturn]] void fail(const char* key, const QString& rule) const;

private:
    [[noreturn]] void wrongType(const char* key, const char* expected) const;

    const Json& object_;
    QString context_;
    QString keyPrefix_;
};

} // namespace quillbox
