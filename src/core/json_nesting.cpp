/*
 * Measures bracket depth in one pass, remembering only whether it is inside a string: [{"a":"]"}]
 * gives 2.
 */
#include "core/json_nesting.h"

#include <algorithm>

namespace quillbox {

int jsonNesting(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Without this skip, an escaped quote would end the string early.
                ++i; // the escaped character, whatever it is
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket with nothing open is ignored, so ]][ gives 1.
            --depth;
        }
    }
    return deepest;
}

} // namespace quillbox
