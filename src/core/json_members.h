#pragma once

#include "core/json.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace quillbox {

// Lenient readers of one member of a JSON object, for records that other programs (or the server)
// wrote and that are taken as far as they are sound: a member that is missing or of another type
// reads as empty or absent, as does any member of a value that is no object.

// The member as a text; empty unless it is a string.
QString textMember(const Json& object, const char* key);
// The member as a whole number (jsonToInteger); absent unless it is a number.
std::optional<std::int64_t> integerMember(const Json& object, const char* key);

} // namespace quillbox
