#include "core/json_nesting.h"

#include <gtest/gtest.h>
#include <string>

using namespace quillbox;

TEST(JsonNesting, CountsArraysAndObjectsButNotBracketsInStrings) {
    struct Case {
        std::string_view text;
        int nesting;
    };
    const Case cases[] = {
        {"", 0},
        {"42", 0},
        {"[]", 1},
        {R"({"a":[{"b":[]}],"c":{}})", 4},
        {R"(["[[[", "{{"])", 1},
        {R"(["\"[[", "\\", []])", 2}, // an escaped quote does not end the string; "\\" does
        {"]]}[[", 2},                 // closers without an opener count for nothing
        {"[[[", 3},                   // not JSON, counted all the same
        {R"("unterminated [[[)", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonNesting(c.text), c.nesting) << c.text;
    }
    EXPECT_EQ(jsonNesting(std::string(100000, '[')), 100000);
}
