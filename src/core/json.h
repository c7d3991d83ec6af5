#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace quillbox {

// Everything on the wire and on disk is ordered JSON: key order is part of several formats.
using Json = nlohmann::ordered_json;

inline std::string toUtf8(const QString& text) { return text.toStdString(); }
inline QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The JSON type's name as used in type-error messages ("a string", "a number", ...).
const char* jsonTypeName(const Json& value);

// A JSON number as a whole number: fractions are truncated toward zero, values beyond the 64-bit
// range are clamped to it. The value must be a number.
std::int64_t jsonToInteger(const Json& number);

} // namespace quillbox
