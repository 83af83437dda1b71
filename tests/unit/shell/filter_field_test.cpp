// The names the filter field keeps for a text.
#include "shell/filter_field.h"

#include <gtest/gtest.h>

namespace {

// Each row builds a matcher from the typed text and calls it with one name. The text may match
// anywhere in the name and case is ignored, for é too; * spans several characters, ? needs exactly
// one, and a dot matches only a dot.
TEST(FilterFieldTest, KeepsNamesHoldingTheText) {
    struct Case {
        const char* text;
        const char* name;
        bool kept;
    };
    const Case cases[] = {
        {"log", "app.log", true},     {"log", "logbook", true},     {"log", "catalog.txt", true},
        {"log", "lg", false},         {"LOG", "app.log", true},     {"log", "APP.LOG", true},
        {"é", "CAFÉ", true},          {"a*g", "a big", true},       {"a*g", "ga", false},
        {"a?c", "xabcx", true},       {"a?c", "ac", false},         {".txt", "notes.txt", true},
        {".txt", "notes_txt", false}, {"[1]", "file[1].txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter_field_matcher(c.text)(c.name), c.kept) << c.text << " " << c.name;
}

} // namespace
