/*
 * Reads values out of parsed JSON in two ways. The free member readers are lenient and turn a
 * wrong type into an empty or absent result, while JsonFields throws a TypeError for it. Within
 * JsonFields the optional readers look a field up through find(), the required ones build on them,
 * and type mismatches end in wrongType() and fail().
 */
#include "core/json.h"

#include "core/errors.h"

#include <cmath>
#include <limits>

namespace quillbox {

const char* jsonTypeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    default:
        return "an unsupported value";
    }
}

std::int64_t jsonToInteger(const Json& number) {
    if (number.is_number_integer()) {
        return number.get<std::int64_t>();
    }
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(value);
    }
    // Cuts toward zero before the range checks: 2.9 gives 2 and -2.9 gives -2.
    const double value = std::trunc(number.get<double>());
    // NaN compares false with both limits below, so without this check it would reach the cast,
    // which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // The limit is 2^63, one more than the largest std::int64_t, because a double cannot hold that
    // maximum exactly. Casting a value from here up would be undefined.
    if (value >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

Json textArray(const QStringList& texts) {
    // Starting from an explicit array makes an empty list come out as [] rather than null.
    Json array = Json::array();
    for (const QString& text : texts) {
        array.push_back(toUtf8(text));
    }
    return array;
}

QString textMember(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromUtf8(it->get_ref<const std::string&>()) : QString();
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    return jsonToInteger(*it);
}

JsonFields::JsonFields(const Json& object, QString context, QString keyPrefix)
    : object_(object), context_(std::move(context)), keyPrefix_(std::move(keyPrefix)) {}

// A null field and a value that is no object both give nullptr, so the optional readers report
// absent and text() and integer() fail. The pointer refers into object_ and must not be used after
// that value changes.
const Json* JsonFields::find(const char* key) const {
    if (!object_.is_object()) {
        return nullptr;
    }
    const auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> JsonFields::optionalText(const char* key) const {
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string");
    }
    return fromUtf8(value->get_ref<const std::string&>());
}

QString JsonFields::text(const char* key) const {
    auto value = optionalText(key);
    // wrongType() does not return, so the value is present below.
    if (!value) {
        wrongType(key, "a string");
    }
    return std::move(*value);
}

std::optional<std::int64_t> JsonFields::optionalInteger(const char* key) const {
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        wrongType(key, "a number");
    }
    return jsonToInteger(*value);
}

std::int64_t JsonFields::integer(const char* key) const {
    const auto value = optionalInteger(key);
    if (!value) {
        wrongType(key, "a number");
    }
    return *value;
}

std::optional<bool> JsonFields::optionalFlag(const char* key) const {
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

std::optional<QStringList> JsonFields::optionalTextList(const char* key) const {
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_array()) {
        wrongType(key, "an array of strings");
    }
    QStringList list;
    list.reserve(static_cast<qsizetype>(value->size()));
    for (const Json& item : *value) {
        // One item of another type, null included, fails the whole list. An empty array gives an
        // empty list, not an absent one.
        if (!item.is_string()) {
            wrongType(key, "an array of strings");
        }
        list.append(fromUtf8(item.get_ref<const std::string&>()));
    }
    return list;
}

// With context "Invalid settings", prefix "newDrives." and key "name", a wrong type reads: Invalid
// settings: "newDrives.name" must be a string. The single arg() call fills all places at once, so
// a "%1" inside an inserted text stays as it is.
void JsonFields::fail(const char* key, const QString& rule) const {
    throw TypeError(QStringLiteral("%1: \"%2%3\" %4").arg(context_, keyPrefix_, QLatin1String(key), rule));
}

void JsonFields::wrongType(const char* key, const char* expected) const {
    fail(key, QStringLiteral("must be ") + QLatin1String(expected));
}

} // namespace quillbox
