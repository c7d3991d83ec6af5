#pragma once

#include <string_view>

namespace quillbox {

// How deep arrays and objects may nest in JSON from outside the program. The JSON library copies,
// compares and writes values recursively, so a deeper value (a few hundred kilobytes of "[") would
// exhaust the stack; texts that nest deeper are refused before they are parsed.
inline constexpr int maxJsonNesting = 512;

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it: brackets
// inside strings do not count, and the text need not be valid JSON.
int jsonNesting(std::string_view text);

} // namespace quillbox
