/*
 * Looks up one member of a JSON object and gives it only when its type fits: the number 2.9 reads
 * as the integer 2, the string "2" as an absent integer.
 */
#include "core/json_members.h"

namespace quillbox {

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

} // namespace quillbox
